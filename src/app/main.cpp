#include <QApplication>

#include "app/application.h"
#include "app/prepare_application.h"

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    app::PrepareApplication(application);
    app::Application program;
    program.Start();
    return application.exec();
}
