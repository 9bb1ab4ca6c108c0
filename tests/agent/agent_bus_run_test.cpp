// pv28d4n-agent on buses of many simulated sensors: 32 on a pty and 32 over
// TCP, each sensor's values in MQTT and in the metrics as the simulator holds
// them; one silent sensor among them goes offline while the others are polled
// on, and comes back when it answers again.
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

#include "agent_process.h"
#include "mosquitto_broker.h"
#include "sim_process.h"

namespace {

constexpr int kWaitMs = 30000;
// A sensor that does not answer is tried again after a minute at most.
constexpr int kBackOffWaitMs = 120000;

// What the simulated sensor at `address` holds with --no-drift: each start
// value A - 1 steps up, as the state and the gauges scale them.
struct HeldValues {
    double temperature, humidity, illuminance, co2, pressureKpa;
};

HeldValues ValuesAt(int address)
{
    const int step = address - 1;
    return {(2500 + step) / 100.0, (6000 + step) / 100.0, (100 + step) * 10.0, 400.0 + step, (10000 + step) / 100.0};
}

QString SensorName(const QString& bus, int address)
{
    return QStringLiteral("%1-%2").arg(bus).arg(address, 2, 10, QLatin1Char('0'));
}

// One [[bus]] with a sensor at each of `addresses`, named after the bus.
QByteArray BusSection(const QString& port, const QString& bus, const QList<int>& addresses, int interval)
{
    QString text = QStringLiteral("[[bus]]\nport = \"%1\"\ntimeout_ms = 200\nretries = 0\n").arg(port);
    for (int address : addresses)
        text += QStringLiteral("[[bus.sensor]]\naddress = %1\nname = \"%2\"\ninterval_ms = %3\n").arg(address).arg(SensorName(bus, address)).arg(interval);
    return text.toUtf8();
}

QByteArray BrokerAndMetrics(int brokerPort, int metricsPort)
{
    return QStringLiteral("[mqtt]\nhost = \"127.0.0.1\"\nport = %1\n[metrics]\nlisten = \"127.0.0.1:%2\"\n").arg(brokerPort).arg(metricsPort).toUtf8();
}

QList<int> AddressRange(int first, int last)
{
    QList<int> addresses;
    for (int address = first; address <= last; ++address)
        addresses.append(address);
    return addresses;
}

const QStringList kQuantities{"temperature", "humidity", "illuminance", "co2", "pressure"};

}  // namespace

class AgentBusRunTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    MosquittoBroker broker_;
    int metricsPort_ = 0;

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        QVERIFY2(broker_.Start(), qPrintable(broker_.Log()));
    }

    void init() { metricsPort_ = FreePort(); }

    void thirtyTwoSensorsOnABusEachWithItsOwnValues()
    {
        SimProcess ptyBus;
        QVERIFY2(ptyBus.startServing({"--address", "1-32", "--no-drift"}), qPrintable(ptyBus.problem()));
        SimProcess tcpBus;
        QVERIFY2(tcpBus.startServing({"--address", "1-32", "--no-drift"}, SimProcess::Line::Tcp), qPrintable(tcpBus.problem()));
        MqttSubscriber subscriber(broker_.Port());
        QTRY_VERIFY_WITH_TIMEOUT(subscriber.Ready(), kWaitMs);
        AgentProcess agent;
        // 32 polls every 8 s on each line: a fraction of what it carries.
        const QList<int> addresses = AddressRange(1, 32);
        QVERIFY(agent.Start(WriteConfig(dir_, BrokerAndMetrics(broker_.Port(), metricsPort_) + BusSection(ptyBus.ptyPath(), "pty", addresses, 8000)
                                        + BusSection(tcpBus.lineAddress(), "tcp", addresses, 8000))));

        for (const QString bus : {"pty", "tcp"}) {
            for (int address : addresses) {
                const QString name = SensorName(bus, address);
                QVERIFY2(subscriber.WaitFor(QStringLiteral("pv28d4n/%1/availability").arg(name), "online", kWaitMs), qPrintable(name + agent.Log()));
            }
        }
        // Retained: a subscriber that comes now gets every state and
        // discovery config at once.
        MqttSubscriber later(broker_.Port());
        QTRY_VERIFY_WITH_TIMEOUT(later.Ready(), kWaitMs);
        for (const QString bus : {"pty", "tcp"}) {
            for (int address : addresses) {
                const QString name = SensorName(bus, address);
                for (const QString& quantity : kQuantities) {
                    const auto config = later.WaitFor(QStringLiteral("homeassistant/sensor/pv28d4n_%1/%2/config").arg(name, quantity), {}, kWaitMs);
                    QVERIFY2(config && config->retained, qPrintable(name + ' ' + quantity));
                }
                const auto state = later.WaitFor(QStringLiteral("pv28d4n/%1/state").arg(name), {}, kWaitMs);
                QVERIFY2(state && state->retained, qPrintable(name));
                const QJsonObject values = QJsonDocument::fromJson(state->payload).object();
                const HeldValues held = ValuesAt(address);
                QCOMPARE(values["temperature"].toDouble(), held.temperature);
                QCOMPARE(values["humidity"].toDouble(), held.humidity);
                QCOMPARE(values["illuminance"].toDouble(), held.illuminance);
                QCOMPARE(values["co2"].toDouble(), held.co2);
                QCOMPARE(values["pressure"].toDouble(), held.pressureKpa);
            }
        }

        const QByteArray metrics = Scrape(metricsPort_);
        const QString findings = PromtoolFindings(metrics);
        QVERIFY2(findings.isEmpty(), qPrintable(findings));
        for (const QString bus : {"pty", "tcp"}) {
            for (int address : addresses)
                QCOMPARE(Sample(metrics, "pv28d4n_up", SensorName(bus, address)), 1.0);
            for (int address : {1, 16, 32}) {
                const QString name = SensorName(bus, address);
                const HeldValues held = ValuesAt(address);
                QCOMPARE(Sample(metrics, "pv28d4n_temperature_celsius", name), held.temperature);
                QCOMPARE(Sample(metrics, "pv28d4n_relative_humidity_percent", name), held.humidity);
                QCOMPARE(Sample(metrics, "pv28d4n_illuminance_lux", name), held.illuminance);
                QCOMPARE(Sample(metrics, "pv28d4n_co2_ppm", name), held.co2);
                QCOMPARE(Sample(metrics, "pv28d4n_pressure_pascals", name), held.pressureKpa * 1000);
                QVERIFY(metrics.contains(QStringLiteral("address=\"%1\"").arg(address).toUtf8()));
            }
        }

        agent.Signal(SIGTERM);
        QCOMPARE(agent.WaitForExit(), 0);
    }

    void aSilentSensorAmongManyGoesOfflineAndComesBack()
    {
        // Over TCP, so that the same bus can come back on the same port
        // without the fault.
        auto silenced = std::make_unique<SimProcess>();
        QVERIFY2(silenced->startServing({"--address", "1-32", "--no-drift", "--silent-address", "7"}, SimProcess::Line::Tcp),
                 qPrintable(silenced->problem()));
        const quint16 port = silenced->tcpPort();
        MqttSubscriber subscriber(broker_.Port());
        QTRY_VERIFY_WITH_TIMEOUT(subscriber.Ready(), kWaitMs);
        AgentProcess agent;
        QVERIFY(agent.Start(WriteConfig(dir_, BrokerAndMetrics(broker_.Port(), metricsPort_)
                                        + BusSection(silenced->lineAddress(), "hall", AddressRange(1, 32), 4000))));

        const QString silent = SensorName("hall", 7);
        QList<int> answering = AddressRange(1, 32);
        answering.removeAll(7);
        for (int address : answering)
            QTRY_VERIFY_WITH_TIMEOUT(Sample(Scrape(metricsPort_), "pv28d4n_up", SensorName("hall", address)) == 1, kWaitMs);
        // Unavailable after its third try in a row, the tries backed off.
        QTRY_VERIFY_WITH_TIMEOUT(Sample(Scrape(metricsPort_), "pv28d4n_timeouts_total", silent) >= 3, kBackOffWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(Sample(Scrape(metricsPort_), "pv28d4n_up", silent) == 0, kWaitMs);
        QVERIFY2(subscriber.WaitFor(QStringLiteral("pv28d4n/%1/availability").arg(silent), "offline", kWaitMs), qPrintable(agent.Log()));
        QCOMPARE(Sample(Scrape(metricsPort_), "pv28d4n_replies_total", silent), 0.0);

        // Every other sensor stays online and keeps being polled.
        const QByteArray before = Scrape(metricsPort_);
        for (int address : answering) {
            const QString name = SensorName("hall", address);
            const double replies = Sample(before, "pv28d4n_replies_total", name);
            QTRY_VERIFY_WITH_TIMEOUT(Sample(Scrape(metricsPort_), "pv28d4n_replies_total", name) > replies, kWaitMs);
            QCOMPARE(Sample(Scrape(metricsPort_), "pv28d4n_up", name), 1.0);
            QVERIFY2(subscriber.WaitFor(QStringLiteral("pv28d4n/%1/availability").arg(name), "online", kWaitMs), qPrintable(name));
        }

        // The same bus on the same port, 7 answering again.
        QCOMPARE(silenced->stop(), 0);
        silenced.reset();
        SimProcess healed;
        QVERIFY2(healed.startServing({"--address", "1-32", "--no-drift"}, SimProcess::Line::Tcp, port), qPrintable(healed.problem()));
        QVERIFY2(subscriber.WaitFor(QStringLiteral("pv28d4n/%1/availability").arg(silent), "online", kBackOffWaitMs), qPrintable(agent.Log()));
        QTRY_VERIFY_WITH_TIMEOUT(Sample(Scrape(metricsPort_), "pv28d4n_up", silent) == 1, kWaitMs);
        QCOMPARE(Sample(Scrape(metricsPort_), "pv28d4n_co2_ppm", silent), ValuesAt(7).co2);

        agent.Signal(SIGTERM);
        QCOMPARE(agent.WaitForExit(), 0);
    }
};

QTEST_GUILESS_MAIN(AgentBusRunTest)
#include "agent_bus_run_test.moc"
