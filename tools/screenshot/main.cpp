// Renders the main window as it looks after start-up to a PNG file, on Qt's
// offscreen platform unless another one is asked for.
#include <QApplication>
#include <QPixmap>
#include <QTextStream>

#include "app/frm_main.h"
#include "app/prepare_application.h"

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() != 2) {
        QTextStream(stderr) << "usage: pv28d4n-screenshot OUTPUT.png\n";
        return 2;
    }
    app::PrepareApplication(application);
    app::FrmMain window;
    window.SetText(QStringLiteral("txtStationID"), QStringLiteral("1"));
    window.show();
    QApplication::processEvents();
    if (!window.grab().save(arguments.at(1))) {
        QTextStream(stderr) << "cannot write " << arguments.at(1) << "\n";
        return 1;
    }
    return 0;
}
