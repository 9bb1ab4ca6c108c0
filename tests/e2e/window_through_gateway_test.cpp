// The window, unchanged, on a bus the agent polls: COM3 is mapped to the
// bus's RTU-over-TCP gateway, and the window polls, cycles, reads the
// parameters and asks for the address while every sensor of the bus keeps
// answering the agent and their states keep reaching MQTT.
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

#include "agent_process.h"
#include "e2e_fixture.h"
#include "mosquitto_broker.h"

namespace {

// Upper limit for waits on separate processes (broker, agent, gateway) that have to start and
// connect first; replies to the window's own requests are bounded by kReplyWaitMs instead.
constexpr int kWaitMs = 30000;
constexpr int kSensorCount = 8;

// Pads the address to two digits, so 1 gives "hall-01". The config, the MQTT topic and the metric
// lookups all take the name from here, and must agree for the test to find a sensor.
QString SensorName(int address)
{
    return QStringLiteral("hall-%1").arg(address, 2, 10, QLatin1Char('0'));
}

QString StateTopic(int address)
{
    return QStringLiteral("pv28d4n/%1/state").arg(SensorName(address));
}

// Builds the agent's TOML. Order matters: [[bus.sensor]] and [bus.gateway] attach to the latest
// [[bus]] above them. With retries at 0, a poll lost to the window's traffic is not hidden by a
// second attempt, so it shows in the timeout counter that the test compares.
QByteArray AgentConfig(int brokerPort, int metricsPort, const QString& line, quint16 gatewayPort)
{
    QString text = QStringLiteral("[mqtt]\nhost = \"127.0.0.1\"\nport = %1\n[metrics]\nlisten = \"127.0.0.1:%2\"\n").arg(brokerPort).arg(metricsPort);
    text += QStringLiteral("[[bus]]\nname = \"hall\"\nport = \"%1\"\ntimeout_ms = 200\nretries = 0\n").arg(line);
    for (int address = 1; address <= kSensorCount; ++address)
        text += QStringLiteral("[[bus.sensor]]\naddress = %1\nname = \"%2\"\ninterval_ms = 500\n").arg(address).arg(SensorName(address));
    text += QStringLiteral("[bus.gateway]\nrtu_over_tcp = \"127.0.0.1:%1\"\n").arg(gatewayPort);
    return text.toUtf8();
}

// Tries one real connection, for at most a second, and drops it when the probe goes out of scope.
// The caller repeats it until the gateway accepts.
bool Listening(quint16 port)
{
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    return probe.waitForConnected(1000);
}

// Picks the counter's line by its face label wherever that stands among the labels, and takes the
// number after the last space. It gives 0 when there is no such line, so a counter that has not
// appeared yet still works as the start of a difference.
double GatewayReplies(const QByteArray& metrics)
{
    for (const QByteArray& line : metrics.split('\n'))
        if (line.startsWith("pv28d4n_gateway_replies_total{") && line.contains("face=\"rtu_over_tcp\""))
            return line.split(' ').last().toDouble();
    return 0;
}

}  // namespace

class WindowThroughGatewayTest : public QObject {
    Q_OBJECT

private:
    // Members are destroyed in reverse order, so the agent goes before the simulated bus, the
    // broker and the folder holding its config. Keep the agent declared after what it depends on.
    QTemporaryDir dir_;
    MosquittoBroker broker_;
    SimProcess bus_;
    AgentProcess agent_;
    int metricsPort_ = 0;

private slots:
    // The start order is fixed by what the config needs: the broker's port and the simulator's pty
    // path exist only once those two run. The agent comes next, and the window's COM3 mapping
    // last, when the gateway already accepts connections.
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        QVERIFY2(broker_.Start(), qPrintable(broker_.Log()));
        QVERIFY2(bus_.startServing({"--address", "1-8", "--no-drift"}), qPrintable(bus_.problem()));
        metricsPort_ = FreePort();
        quint16 gatewayPort = 0;
        // Two calls of FreePort may give the same number, as nothing has bound the first one yet;
        // the agent could not listen on one port for both metrics and gateway.
        do
            gatewayPort = static_cast<quint16>(FreePort());
        while (gatewayPort == metricsPort_);
        QVERIFY(agent_.Start(WriteConfig(dir_, AgentConfig(broker_.Port(), metricsPort_, bus_.ptyPath(), gatewayPort))));
        // Waiting until all eight sensors are up keeps start-up timeouts out of the baseline that
        // the test takes later.
        for (int address = 1; address <= kSensorCount; ++address)
            QTRY_VERIFY2_WITH_TIMEOUT(Sample(Scrape(metricsPort_), "pv28d4n_up", SensorName(address)) == 1, qPrintable(agent_.Log()), kWaitMs);
        QTRY_VERIFY2_WITH_TIMEOUT(Listening(gatewayPort), qPrintable(agent_.Log()), kWaitMs);
        qputenv("PV28D4N_COM3", QStringLiteral("tcp://127.0.0.1:%1").arg(gatewayPort).toLocal8Bit());
    }

    // Checks that the agent is still running before sending SIGTERM, so an agent that died during
    // the test fails here with its log. Exit code 0 then shows that it handled the signal and was
    // not killed by it.
    void cleanupTestCase()
    {
        qunsetenv("PV28D4N_COM3");
        QVERIFY2(agent_.Running(), qPrintable(agent_.Log()));
        agent_.Signal(SIGTERM);
        QCOMPARE(agent_.WaitForExit(), 0);
    }

    void windowWorksWhileTheAgentPolls()
    {
        MqttSubscriber subscriber(broker_.Port());
        QTRY_VERIFY_WITH_TIMEOUT(subscriber.Ready(), kWaitMs);
        // Filled in address order from 1, so the count for an address is at index address - 1.
        QList<int> statesBefore;
        for (int address = 1; address <= kSensorCount; ++address)
            statesBefore << subscriber.Received(StateTopic(address));
        // Taken before the window opens, so that all of its exchanges fall between the two
        // scrapes.
        const QByteArray metricsBefore = Scrape(metricsPort_);

        E2eSession session({}, "3,9600\r\n");
        QVERIFY2(session.Ready(), qPrintable(session.Problem()));
        QCOMPARE(session.Text("Combo1"), QString("COM3"));

        // One poll, answered by the sensor at 1 exactly as on its own line.
        session.Click("comDoOnce");
        // Station 1, function 3, start register 0, five registers, then the CRC 85 C9.
        QCOMPARE(session.Text("txtCommand"), QString("01 03 00 00 00 05 85 C9 "));
        // 0A announces ten data bytes. 09 C4 is 2500 and is shown as 25.00, 17 70 is 6000 and
        // gives 60.00, 00 64 is 100 but is shown as 1000, 01 90 is 400, and 27 10 is 10000, shown
        // as 100.00.
        QTRY_COMPARE_WITH_TIMEOUT(session.Text("txtState"), QString(" 01 03 0A 09 C4 17 70 00 64 01 90 27 10 CD 54"), kReplyWaitMs);
        const QStringList values{"25.00", "60.00", "1000", "400", "100.00"};
        for (int i = 0; i < values.size(); ++i)
            QCOMPARE(session.Text(exchange::Indexed("txtValue", i)), values.at(i));
        QCOMPARE(session.FrontLamp(), QString("imgConnected"));

        // The cycle: every poll answered, between the agent's.
        session.SetText("txtTimerSet", "250");
        session.Click("cmdOneM");
        QTRY_VERIFY_WITH_TIMEOUT(session.Text("lblCounter").toInt() >= 12, 10 * kReplyWaitMs);
        session.Click("cmdStopOnce");
        // Despite its name, lblErrCounter counts receive events, so equality with the poll counter
        // means that the replies have caught up with the polls.
        QTRY_COMPARE_WITH_TIMEOUT(session.Text("lblErrCounter"), session.Text("lblCounter"), kReplyWaitMs);
        // The pause lets a late or surplus event arrive; it would push the event counter past the
        // poll counter after the first match.
        QTest::qWait(500);
        QCOMPARE(session.Text("lblErrCounter"), session.Text("lblCounter"));

        // The parameters, in one batch read.
        session.Click("cmdReadRef");
        const QStringList defaults{"1.0000", "1.0000", "0", "0", "45000", "0", "5000", "0", "0", "1.0000", "0", "0"};
        // A lambda, because QTRY_COMPARE evaluates its expression again on each attempt and has to
        // see the boxes as they are then.
        const auto shown = [&] {
            QStringList texts;
            for (int i = 0; i < defaults.size(); ++i)
                texts << session.Text(exchange::Indexed("txtsetValue", i));
            return texts;
        };
        QTRY_COMPARE_WITH_TIMEOUT(shown(), defaults, kReplyWaitMs);

        // Another sensor of the bus, then the address query, which the sensor
        // with the lowest address answers.
        session.SetText("txtStationID", "6");
        session.Click("comDoOnce");
        // Eighteen characters are six bytes at three characters each: the request without its CRC.
        QCOMPARE(session.Text("txtCommand").left(18), QString("06 03 00 00 00 05 "));
        // The registers are each 5 above those of sensor 1, for example 09 C9 = 2505 against 2500,
        // which proves that the reply came from sensor 6 and is not the earlier one.
        QTRY_VERIFY_WITH_TIMEOUT(session.Text("txtState").startsWith(" 06 03 0A 09 C9 17 75 00 69 01 95 27 15 "), kReplyWaitMs);
        session.Click("cmdReadAdd");
        QCOMPARE(session.Text("txtCommand"), QString("FA 25 02 00 00 01 99 FE "));
        // The box still holds the 6 typed above, so a change to 1 can come only from the reply to
        // the query.
        QTRY_COMPARE_WITH_TIMEOUT(session.Text("txtStationID"), QString("1"), kReplyWaitMs);
        QCOMPARE(session.Text("txtSetID(0)"), QString("1"));
        QVERIFY(session.Messages().isEmpty());

        // Meanwhile every sensor answered every poll, and its states went on.
        const QByteArray metrics = Scrape(metricsPort_);
        // Timeouts and bad replies must equal the baseline exactly, while replies must have grown;
        // an agent that had merely stopped polling would pass the first two checks but not the
        // third.
        for (int address = 1; address <= kSensorCount; ++address) {
            const QString name = SensorName(address);
            QCOMPARE(Sample(metrics, "pv28d4n_up", name), 1.0);
            QCOMPARE(Sample(metrics, "pv28d4n_timeouts_total", name), Sample(metricsBefore, "pv28d4n_timeouts_total", name));
            QCOMPARE(Sample(metrics, "pv28d4n_bad_replies_total", name), Sample(metricsBefore, "pv28d4n_bad_replies_total", name));
            QVERIFY(Sample(metrics, "pv28d4n_replies_total", name) > Sample(metricsBefore, "pv28d4n_replies_total", name));
            const int states = subscriber.Received(StateTopic(address)) - statesBefore.at(address - 1);
            QVERIFY2(states >= 3, qPrintable(QStringLiteral("%1: %2 states").arg(name).arg(states)));
        }
        // The window's 15 or more exchanges, the address query among them.
        QVERIFY(GatewayReplies(metrics) - GatewayReplies(metricsBefore) >= 15);
    }
};

// QTEST_MAIN supplies the application object that the window needs.
QTEST_MAIN(WindowThroughGatewayTest)
#include "window_through_gateway_test.moc"
