// Renders the bus view and the commissioning round, each with rows from a
// simulated bus, to two PNG files, on Qt's offscreen platform unless another
// one is asked for. Each window reads its own simulator on a pty, mapped to
// COM1 as a user would map a port.
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QProcess>
#include <QTableWidget>
#include <QTextStream>
#include <functional>

#include "app/bus_view_dialog.h"
#include "app/commissioning_dialog.h"
#include "app/prepare_application.h"

namespace {

constexpr int kWaitMs = 60000;

// The simulator on a pty of its own; its first line names the pty.
class Simulator {
public:
    explicit Simulator(const QStringList& arguments)
    {
        process_.start(QStringLiteral(PV28D4N_SIM_PATH), arguments);
        if (process_.waitForReadyRead(10000))
            pty_ = QString::fromLocal8Bit(process_.readLine()).trimmed().section(QLatin1Char(' '), 1);
    }
    ~Simulator()
    {
        process_.terminate();
        process_.waitForFinished(3000);
    }
    const QString& Pty() const { return pty_; }

private:
    QProcess process_;
    QString pty_;
};

bool WaitFor(const std::function<bool()>& done)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > kWaitMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void Pause(int ms)
{
    QElapsedTimer elapsed;
    elapsed.start();
    WaitFor([&] { return elapsed.elapsed() >= ms; });
}

bool Save(QWidget& window, const QString& path)
{
    if (window.grab().save(path))
        return true;
    QTextStream(stderr) << "cannot write " << path << "\n";
    return false;
}

bool BusView(const QString& path)
{
    Simulator sim({QStringLiteral("--address"), QStringLiteral("1-8")});
    qputenv("PV28D4N_COM1", sim.Pty().toLocal8Bit());
    app::BusViewDialog dialog({{QStringLiteral("COM1"), QStringLiteral("COM2")}, QStringLiteral("COM1"), 9600,
                               QStringLiteral("1-10")});
    dialog.show();
    dialog.StartWalk();
    if (!WaitFor([&] { return dialog.Table().rowCount() == 8 && dialog.Walk().Plan().FirstPassDone(); })) {
        QTextStream(stderr) << "the bus view found no 8 sensors on " << sim.Pty() << "\n";
        return false;
    }
    Pause(1500);
    dialog.Table().selectRow(2);
    return Save(dialog, path);
}

bool Commissioning(const QString& path)
{
    Simulator sim({QStringLiteral("--arrivals"), QStringLiteral("3"), QStringLiteral("--address"), QStringLiteral("3"),
                   QStringLiteral("--arrival-delay"), QStringLiteral("1500")});
    qputenv("PV28D4N_COM1", sim.Pty().toLocal8Bit());
    app::CommissioningDialog dialog({{QStringLiteral("COM1"), QStringLiteral("COM2")}, QStringLiteral("COM1"), 9600});
    dialog.show();
    dialog.SetCount(4);
    dialog.StartRound();
    for (const QString& label : {QStringLiteral("3F-东-会议室"), QStringLiteral("二楼走廊"), QStringLiteral("roof-north")}) {
        if (!WaitFor([&] { return dialog.LabelAsked(); })) {
            QTextStream(stderr) << "the round asked for no label: " << dialog.StatusText() << "\n";
            return false;
        }
        dialog.EnterLabel(label);
    }
    // The fourth sensor is awaited: the window as the technician sees it between two sensors.
    WaitFor([&] { return dialog.Table().rowCount() == 3; });
    Pause(300);
    const bool saved = Save(dialog, path);
    dialog.StopRound();
    return saved;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() != 3) {
        QTextStream(stderr) << "usage: pv28d4n-bus-screenshots BUS-VIEW.png COMMISSIONING.png\n";
        return 2;
    }
    app::PrepareApplication(application);
    return BusView(arguments.at(1)) && Commissioning(arguments.at(2)) ? 0 : 1;
}
