// The broker stopped for 10 s under the running agent and started again on
// the same port without its retained messages: the buses poll on while it is
// away, and once the agent is connected again a new subscriber finds the
// agent's status, every sensor's availability, its discovery configs and
// fresh states.
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include "agent_process.h"
#include "mosquitto_broker.h"
#include "sim_process.h"

namespace {

constexpr int kWaitMs = 30000;
constexpr int kBrokerAwayMs = 10000;
// The publisher tries the broker again after 1, 4, 9... s, a minute at most.
constexpr int kReconnectWaitMs = 90000;
constexpr int kPollIntervalMs = 200;

const QStringList kSensors{"room-1", "room-2", "room-3"};
const QStringList kQuantities{"temperature", "humidity", "illuminance", "co2", "pressure"};

QByteArray Config(int brokerPort, int metricsPort, const QString& serialPort)
{
    QString text = QStringLiteral("[mqtt]\nhost = \"127.0.0.1\"\nport = %1\n"
                                  "[metrics]\nlisten = \"127.0.0.1:%2\"\n"
                                  "[[bus]]\nport = \"%3\"\ntimeout_ms = 200\nretries = 0\n")
                       .arg(brokerPort)
                       .arg(metricsPort)
                       .arg(serialPort);
    for (int address = 1; address <= kSensors.size(); ++address)
        text += QStringLiteral("[[bus.sensor]]\naddress = %1\nname = \"%2\"\ninterval_ms = %3\n").arg(address).arg(kSensors[address - 1]).arg(kPollIntervalMs);
    return text.toUtf8();
}

// The agent's resident memory as the kernel counts it, for the record.
QString ResidentMemory(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return QString::fromUtf8(line.mid(6).simplified());
    }
    return QStringLiteral("unknown");
}

QString StateTopic(const QString& sensor)
{
    return QStringLiteral("pv28d4n/%1/state").arg(sensor);
}

}  // namespace

class AgentBrokerRestartTest : public QObject {
    Q_OBJECT

private slots:
    void publishingResumesAfterTheBrokerWasAway()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        MosquittoBroker broker;
        QVERIFY2(broker.Start(), qPrintable(broker.Log()));
        SimProcess bus;
        QVERIFY2(bus.startServing({"--address", "1-3"}), qPrintable(bus.problem()));
        const int metricsPort = FreePort();
        AgentProcess agent;
        {
            MqttSubscriber subscriber(broker.Port());
            QTRY_VERIFY_WITH_TIMEOUT(subscriber.Ready(), kWaitMs);
            QVERIFY(agent.Start(WriteConfig(dir, Config(broker.Port(), metricsPort, bus.ptyPath()))));
            QVERIFY2(subscriber.WaitFor("pv28d4n/agent/status", "online", kWaitMs), qPrintable(agent.Log()));
            for (const QString& sensor : kSensors)
                QVERIFY2(subscriber.WaitFor(StateTopic(sensor), {}, kWaitMs), qPrintable(sensor + agent.Log()));
        }
        qInfo("agent's resident memory before the broker stops: %s", qPrintable(ResidentMemory(agent.ProcessId())));

        broker.Stop();
        QElapsedTimer away;
        away.start();
        const QString lost = QStringLiteral("MQTT connection to 127.0.0.1:%1 lost").arg(broker.Port());
        QTRY_VERIFY_WITH_TIMEOUT(agent.Log().contains(lost), kWaitMs);

        // With no broker, the metrics answer and every sensor is polled, and
        // answers, as before.
        const QByteArray atLoss = Scrape(metricsPort);
        for (const QString& sensor : kSensors) {
            for (const char* counter : {"pv28d4n_polls_total", "pv28d4n_replies_total"}) {
                const double before = Sample(atLoss, counter, sensor);
                QVERIFY2(before >= 1, qPrintable(sensor + ' ' + counter));
                QTRY_VERIFY_WITH_TIMEOUT(Sample(Scrape(metricsPort), counter, sensor) > before, kWaitMs);
            }
            QCOMPARE(Sample(Scrape(metricsPort), "pv28d4n_up", sensor), 1.0);
        }
        QTest::qWait(static_cast<int>(qMax<qint64>(0, kBrokerAwayMs - away.elapsed())));
        QVERIFY2(agent.Running(), qPrintable(agent.Log()));
        const QByteArray atReturn = Scrape(metricsPort);
        for (const QString& sensor : kSensors)
            QVERIFY(Sample(atReturn, "pv28d4n_polls_total", sensor) > Sample(atLoss, "pv28d4n_polls_total", sensor));

        // The same port, nothing retained.
        QVERIFY2(broker.Start(), qPrintable(broker.Log()));
        MqttSubscriber subscriber(broker.Port());
        QTRY_VERIFY_WITH_TIMEOUT(subscriber.Ready(), kWaitMs);
        QVERIFY2(subscriber.WaitFor("pv28d4n/agent/status", "online", kReconnectWaitMs), qPrintable(agent.Log()));
        for (const QString& sensor : kSensors) {
            QVERIFY2(subscriber.WaitFor(QStringLiteral("pv28d4n/%1/availability").arg(sensor), "online", kWaitMs), qPrintable(sensor));
            for (const QString& quantity : kQuantities) {
                const auto config = subscriber.WaitFor(QStringLiteral("homeassistant/sensor/pv28d4n_%1/%2/config").arg(sensor, quantity), {}, kWaitMs);
                QVERIFY2(config, qPrintable(sensor + ' ' + quantity));
            }
            // A state as it is polled now, not only the one kept from before.
            const auto polledNow = [&] {
                const auto state = subscriber.WaitFor(StateTopic(sensor), {}, kWaitMs);
                return state && !state->retained;
            };
            QTRY_VERIFY_WITH_TIMEOUT(polledNow(), kWaitMs);
        }
        // Every later subscriber gets them retained again.
        MqttSubscriber later(broker.Port());
        QTRY_VERIFY_WITH_TIMEOUT(later.Ready(), kWaitMs);
        for (const QString& sensor : kSensors) {
            const auto state = later.WaitFor(StateTopic(sensor), {}, kWaitMs);
            QVERIFY2(state && state->retained, qPrintable(sensor));
        }
        // Nothing was held back to be sent again: since the broker came back,
        // the agent has published at QoS 0 only.
        const QString sinceRestart = broker.Log().section(QStringLiteral("-- stopped --"), -1);
        const QRegularExpression agentPublish(QStringLiteral("Received PUBLISH from pv28d4n-agent-\\S+ \\(d\\d, q(\\d)"));
        int publishes = 0;
        for (auto match = agentPublish.globalMatch(sinceRestart); match.hasNext(); ++publishes) {
            const QRegularExpressionMatch publish = match.next();
            QCOMPARE(publish.captured(1), QStringLiteral("0"));
        }
        QVERIFY2(publishes > 0, qPrintable(sinceRestart));
        QVERIFY2(agent.Running(), qPrintable(agent.Log()));
        qInfo("agent's resident memory after the broker came back: %s", qPrintable(ResidentMemory(agent.ProcessId())));

        agent.Signal(SIGTERM);
        QCOMPARE(agent.WaitForExit(), 0);
        QVERIFY(subscriber.WaitFor("pv28d4n/agent/status", "offline", kWaitMs));
    }
};

QTEST_GUILESS_MAIN(AgentBrokerRestartTest)
#include "agent_broker_restart_test.moc"
