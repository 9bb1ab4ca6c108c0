#include <QApplication>

#include "app/application.h"
#include "app/command_line.h"
#include "app/prepare_application.h"
#include "app/program_identity.h"

int main(int argc, char* argv[])
{
    if (const auto exitCode = app::AnswerInformationOptions(argc, argv))
        return *exitCode;
    QApplication application(argc, argv);
    app::RejectUnknownArguments(application);
    // Ties the window to its desktop entry (its icon on Wayland docks).
    QGuiApplication::setDesktopFileName(QString::fromLatin1(app::kDesktopFileName));
    app::PrepareApplication(application);
    app::Application program;
    program.Start();
    return application.exec();
}
