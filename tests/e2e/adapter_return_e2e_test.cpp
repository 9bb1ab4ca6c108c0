// The adapter pulled and plugged back while the window runs. A pty's path
// cannot be chosen, so COM1 is mapped to a symbolic link that is removed when
// the simulated sensor goes away and pointed at the new sensor's pty when it
// comes back, as udev does with /dev/serial/by-id/ names.
#include <QFile>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

#include "app/message_box.h"
#include "e2e_fixture.h"

namespace {

constexpr int kComeBackWaitMs = 10000;

int Number(const QString& text)
{
    return text.toInt();
}

class PluggableSensor {
public:
    explicit PluggableSensor(QStringList arguments) : arguments_(std::move(arguments)) {}

    QString LinkPath() const { return dir_.filePath(QStringLiteral("adapter")); }
    QString Problem() const { return problem_; }

    bool PlugIn()
    {
        sim_ = std::make_unique<SimProcess>();
        if (!sim_->startServing(arguments_)) {
            problem_ = sim_->problem();
            return false;
        }
        return QFile::link(sim_->ptyPath(), LinkPath());
    }

    // The name goes first, so that nothing can open another pty that gets
    // the old one's number.
    void Pull()
    {
        QFile::remove(LinkPath());
        sim_.reset();
    }

private:
    QStringList arguments_;
    QTemporaryDir dir_;
    std::unique_ptr<SimProcess> sim_;
    QString problem_;
};

struct Session {
    explicit Session(const QByteArray& commSet, const QStringList& simArguments = {}) : sensor(simArguments)
    {
        pluggedIn = sensor.PlugIn();
        qputenv("PV28D4N_COM1", sensor.LinkPath().toLocal8Bit());
        qputenv("PV28D4N_CONFIG_DIR", config.path().toLocal8Bit());
        QFile file(config.filePath("comm.set"));
        if (file.open(QIODevice::WriteOnly))
            file.write(commSet);
        file.close();
        app::SetMessageBoxHook([this](const QString& text, const QString&, exchange::MessageIcon) { messages << text; });
        program = std::make_unique<app::Application>();
        program->Start();
    }
    ~Session()
    {
        program.reset();
        app::SetMessageBoxHook({});
        qunsetenv("PV28D4N_COM1");
        qunsetenv("PV28D4N_CONFIG_DIR");
    }
    QString Text(const char* name) const { return program->Window().Text(name); }
    void StartCycle(const char* interval)
    {
        program->Window().SetText("txtTimerSet", interval);
        program->Sensor().StartCycle();
    }
    QString FrontLamp() const
    {
        QWidget* lamp = program->Window().Control("imgConnected");
        QString front;
        for (QObject* child : lamp->parentWidget()->children())
            if (child->objectName().startsWith("img") || child->objectName() == "ImgYellow")
                front = child->objectName();
        return front;
    }

    QTemporaryDir config;
    PluggableSensor sensor;
    bool pluggedIn = false;
    QStringList messages;
    std::unique_ptr<app::Application> program;
};

}  // namespace

class AdapterReturnE2eTest : public QObject {
    Q_OBJECT
private slots:
    // Reopened by itself at the rate it had, threshold 1, nothing reset.
    void reopenedAsAfterAPortChoice()
    {
        Session session("1,19200\r\n", {"--baud", "19200"});
        QVERIFY2(session.pluggedIn, qPrintable(session.sensor.Problem()));
        seriallink::MSComm& comm = session.program->MSComm1();
        QVERIFY(comm.PortOpen());
        session.program->Sensor().SinglePoll();
        QTRY_COMPARE_WITH_TIMEOUT(session.Text("lblErrCounter"), QString("1"), kReplyWaitMs);
        const QString shownValue = session.Text("txtValue(0)");

        session.sensor.Pull();
        QTRY_VERIFY_WITH_TIMEOUT(!comm.PortOpen(), kReplyWaitMs);
        QCOMPARE(session.Text("lblErrCounter"), QString("2"));

        QVERIFY(session.sensor.PlugIn());
        QTRY_VERIFY_WITH_TIMEOUT(comm.PortOpen(), kComeBackWaitMs);
        QCOMPARE(comm.Settings(), QString("19200,N,8,1"));
        QCOMPARE(comm.RThreshold(), 1);
        QVERIFY(session.program->State().PortReady);
        QCOMPARE(session.Text("lblErrCounter"), QString("2"));
        QCOMPARE(session.Text("txtValue(0)"), shownValue);
        QCOMPARE(session.Text("Combo1"), QString("COM1"));
        QVERIFY(session.messages.isEmpty());

        session.program->Sensor().SinglePoll();
        QTRY_COMPARE_WITH_TIMEOUT(session.Text("lblErrCounter"), QString("3"), kReplyWaitMs);
        QCOMPARE(session.FrontLamp(), QString("imgConnected"));
    }

    // The line vanishes and comes back again and again while the cycle polls
    // at 50 ms; nobody touches the window, the cycle carries on each time,
    // also when the port-closed message was shown as a modal box meanwhile.
    void vanishingAndComingBackDuringCyclicPolling_data()
    {
        QTest::addColumn<bool>("realMessageBoxes");
        QTest::addColumn<int>("rounds");
        const int rounds = qEnvironmentVariableIntValue("PV28D4N_RETURN_ROUNDS") > 0
                               ? qEnvironmentVariableIntValue("PV28D4N_RETURN_ROUNDS")
                               : 100;
        QTest::newRow("messages recorded") << false << rounds;
        QTest::newRow("modal message boxes") << true << 10;
    }

    void vanishingAndComingBackDuringCyclicPolling()
    {
        QFETCH(bool, realMessageBoxes);
        QFETCH(int, rounds);
        const int kRounds = rounds;
        Session session("1,9600\r\n");
        QVERIFY2(session.pluggedIn, qPrintable(session.sensor.Problem()));
        if (realMessageBoxes)
            app::SetMessageBoxHook({});
        StuckBoxWatch stuckBoxes;
        seriallink::MSComm& comm = session.program->MSComm1();
        QMap<int, int> events;
        connect(&comm, &seriallink::MSComm::OnComm, this, [&] { ++events[comm.CommEvent()]; });
        int reopened = 0;
        connect(&comm, &seriallink::MSComm::DeviceReturned, this, [&] {
            if (comm.PortOpen())
                ++reopened;
        });
        session.StartCycle("50");

        for (int round = 0; round < kRounds; ++round) {
            const int polls = Number(session.Text("lblCounter"));
            QTRY_VERIFY2_WITH_TIMEOUT(Number(session.Text("lblCounter")) >= polls + 2,
                                      qPrintable(QString("round %1: the cycle stopped").arg(round)), kComeBackWaitMs);
            const int received = events.value(seriallink::comEvReceive);
            QTRY_VERIFY2_WITH_TIMEOUT(events.value(seriallink::comEvReceive) > received,
                                      qPrintable(QString("round %1: no reply").arg(round)), kComeBackWaitMs);
            // Plugged back in from the event loop once the window has lost the
            // port: a modal box may be holding this test's code until then.
            bool pluggedIn = false;
            const auto plugInWhenLost = connect(&comm, &seriallink::MSComm::OnComm, this, [&] {
                if (comm.CommEvent() == seriallink::comEventDeviceLost && !comm.PortOpen())
                    QTimer::singleShot(0, this, [&] { pluggedIn = session.sensor.PlugIn(); });
            });
            session.sensor.Pull();
            QTRY_VERIFY2_WITH_TIMEOUT(pluggedIn && comm.PortOpen(),
                                      qPrintable(QString("round %1: not reopened").arg(round)), kComeBackWaitMs);
            disconnect(plugInWhenLost);
        }
        const int polls = Number(session.Text("lblCounter"));
        QTRY_VERIFY_WITH_TIMEOUT(Number(session.Text("lblCounter")) >= polls + 2, kComeBackWaitMs);
        session.program->Sensor().StopCycle();

        QVERIFY(!stuckBoxes.closedOne);
        QCOMPARE(events.value(seriallink::comEventDeviceLost), kRounds);
        QCOMPARE(reopened, kRounds);
        // A tick that came while the device was away reported the closed port
        // once and stopped the cycle until the reopen; nothing else was shown.
        QVERIFY(session.messages.size() <= kRounds);
        QCOMPARE(session.messages.count("打开串口出错，请确定串口是否已被占用"), session.messages.size());
        int total = 0;
        for (int count : events)
            total += count;
        // The cycle started the event counter at 1; every event since added one.
        QCOMPARE(Number(session.Text("lblErrCounter")), 1 + total);
        qInfo("%d rounds: %d polls, %d replies received, %d other events, %d port-closed messages", kRounds,
              Number(session.Text("lblCounter")), events.value(seriallink::comEvReceive),
              total - events.value(seriallink::comEvReceive), int(session.messages.size()));
    }
};

QTEST_MAIN(AdapterReturnE2eTest)
#include "adapter_return_e2e_test.moc"
