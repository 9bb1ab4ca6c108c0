// pv28d4n-agent running as a service would: simulated sensors on a pty and
// over TCP, a real mosquitto broker, the metrics scraped and checked by
// promtool; a reload with a bad file and with a good one; SIGTERM.
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <utility>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>

#include "agent_process.h"
#include "mosquitto_broker.h"
#include "sim_process.h"

namespace {

constexpr int kWaitMs = 30000;

// systemd's end of the notify socket: a datagram socket the agent is told of
// through NOTIFY_SOCKET.
class NotifySocket {
public:
    explicit NotifySocket(const QString& path) : path_(path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(address.sun_path, name.constData(), std::min<std::size_t>(name.size(), sizeof address.sun_path - 1));
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~NotifySocket()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool Ok() const { return fd_ >= 0; }
    const QString& Path() const { return path_; }

    // Every message so far, in order.
    const QStringList& Messages()
    {
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;)
            messages_.append(QString::fromUtf8(buffer, n));
        return messages_;
    }
    int Count(const QString& message) { return static_cast<int>(Messages().count(message)); }
    int CountStartingWith(const QString& start)
    {
        return static_cast<int>(std::count_if(Messages().begin(), Messages().end(), [&](const QString& m) { return m.startsWith(start); }));
    }

private:
    QString path_;
    int fd_ = -1;
    QStringList messages_;
};

// The environment of a service that systemd started with a watchdog of 0.2 s.
QProcessEnvironment UnderSystemd(const NotifySocket& systemd)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("NOTIFY_SOCKET", systemd.Path());
    environment.insert("WATCHDOG_USEC", "200000");
    return environment;
}

// `interval` for the answering sensors; the silent one is tried every 0.1 s.
QByteArray Config(int brokerPort, int metricsPort, const QString& serialPort, const QString& serverPort, int interval,
                  const QByteArray& extraSensor = {})
{
    return QStringLiteral("[mqtt]\nhost = \"127.0.0.1\"\nport = %1\n"
                          "[metrics]\nlisten = \"127.0.0.1:%2\"\n"
                          "[[bus]]\nport = \"%3\"\ntimeout_ms = 100\nretries = 0\n"
                          "[[bus.sensor]]\naddress = 1\nname = \"hall-north\"\ninterval_ms = %5\n"
                          "[[bus.sensor]]\naddress = 2\nname = \"hall-silent\"\ninterval_ms = 100\n"
                          "[[bus]]\nport = \"%4\"\n"
                          "[[bus.sensor]]\naddress = 5\nname = \"roof\"\ninterval_ms = %5\n")
               .arg(brokerPort)
               .arg(metricsPort)
               .arg(serialPort, serverPort)
               .arg(interval)
               .toUtf8()
        + extraSensor;
}

}  // namespace

class AgentRunTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    MosquittoBroker broker_;
    SimProcess serialSim_;
    SimProcess serverSim_;
    int metricsPort_ = 0;

    QByteArray GoodConfig(int interval, const QByteArray& extraSensor = {})
    {
        return Config(broker_.Port(), metricsPort_, serialSim_.ptyPath(), serverSim_.lineAddress(), interval, extraSensor);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        QVERIFY2(broker_.Start(), qPrintable(broker_.Log()));
        // Nothing answers at address 2 on the pty's bus.
        QVERIFY2(serialSim_.startServing({"--address", "1"}), qPrintable(serialSim_.problem()));
        QVERIFY2(serverSim_.startServing({"--address", "5"}, SimProcess::Line::Tcp), qPrintable(serverSim_.problem()));
    }

    void init() { metricsPort_ = FreePort(); }

    void publishesServesAndSaysOfflineOnStop()
    {
        MqttSubscriber subscriber(broker_.Port());
        QTRY_VERIFY_WITH_TIMEOUT(subscriber.Ready(), kWaitMs);
        AgentProcess agent;
        // One poll in the test's time: the simulators' values do not drift
        // away from their start between the state and the scrape.
        QVERIFY(agent.Start(WriteConfig(dir_, GoodConfig(600'000))));

        QVERIFY2(subscriber.WaitFor("pv28d4n/agent/status", "online"), qPrintable(agent.Log()));
        // A simulated sensor at address A starts each value A - 1 steps above
        // the first sensor's: hall-north is at 1, roof at 5.
        for (const auto& [sensor, step] : {std::pair{"hall-north", 0}, std::pair{"roof", 4}}) {
            QVERIFY2(subscriber.WaitFor(QStringLiteral("pv28d4n/%1/availability").arg(sensor), "online"), qPrintable(agent.Log()));
            // Retained: a subscriber that comes later gets it at once.
            MqttSubscriber later(broker_.Port());
            QTRY_VERIFY_WITH_TIMEOUT(later.Ready(), kWaitMs);
            const auto state = later.WaitFor(QStringLiteral("pv28d4n/%1/state").arg(sensor));
            QVERIFY(state && state->retained);
            const QJsonObject values = QJsonDocument::fromJson(state->payload).object();
            QCOMPARE(values["temperature"].toDouble(), 25.0 + step * 0.01);
            QCOMPARE(values["humidity"].toDouble(), 60.0 + step * 0.01);
            QCOMPARE(values["illuminance"].toDouble(), 1000.0 + step * 10);
            QCOMPARE(values["co2"].toDouble(), 400.0 + step);
            QCOMPARE(values["pressure"].toDouble(), 100.0 + step * 0.01);
            QVERIFY(subscriber.WaitFor(QStringLiteral("homeassistant/sensor/pv28d4n_%1/co2/config").arg(sensor)));
        }
        QVERIFY(subscriber.WaitFor("pv28d4n/hall-silent/availability", "offline"));

        // The silent sensor's timeouts and its "up" of 0 come after its third try.
        QByteArray metrics;
        QTRY_VERIFY_WITH_TIMEOUT((metrics = Scrape(metricsPort_), Sample(metrics, "pv28d4n_timeouts_total", "hall-silent") >= 3), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT((metrics = Scrape(metricsPort_), Sample(metrics, "pv28d4n_up", "hall-silent") == 0), kWaitMs);
        const QString findings = PromtoolFindings(metrics);
        QVERIFY2(findings.isEmpty(), qPrintable(findings));
        QCOMPARE(Sample(metrics, "pv28d4n_up", "hall-north"), 1.0);
        QCOMPARE(Sample(metrics, "pv28d4n_temperature_celsius", "roof"), 25.04);
        QCOMPARE(Sample(metrics, "pv28d4n_pressure_pascals", "roof"), 100040.0);
        QCOMPARE(Sample(metrics, "pv28d4n_co2_ppm", "hall-north"), 400.0);
        QCOMPARE(Sample(metrics, "pv28d4n_replies_total", "hall-north"), 1.0);
        QCOMPARE(Sample(metrics, "pv28d4n_polls_total", "hall-north"), 1.0);
        QCOMPARE(Sample(metrics, "pv28d4n_reply_latency_seconds_count", "hall-north"), 1.0);
        QCOMPARE(Sample(metrics, "pv28d4n_replies_total", "hall-silent"), 0.0);
        QVERIFY(metrics.contains("pv28d4n_bus_busy_ratio{bus=\"" + serverSim_.lineAddress().toUtf8() + "\"}"));
        QTRY_VERIFY_WITH_TIMEOUT(agent.Log().contains("hall-silent (address 2"), kWaitMs);

        agent.Signal(SIGTERM);
        QCOMPARE(agent.WaitForExit(), 0);
        QVERIFY(subscriber.WaitFor("pv28d4n/agent/status", "offline"));
        QVERIFY(subscriber.WaitFor("pv28d4n/hall-north/availability", "offline"));
        QVERIFY(subscriber.WaitFor("pv28d4n/roof/availability", "offline"));
    }

    void reloadRefusesABadFileAndTakesAGoodOne()
    {
        MqttSubscriber subscriber(broker_.Port());
        QTRY_VERIFY_WITH_TIMEOUT(subscriber.Ready(), kWaitMs);
        AgentProcess agent;
        const QString config = WriteConfig(dir_, GoodConfig(100));
        QVERIFY(agent.Start(config));
        QVERIFY2(subscriber.WaitFor("pv28d4n/roof/availability", "online"), qPrintable(agent.Log()));

        WriteConfig(dir_, GoodConfig(100) + "[[bus.sensor]]\naddress = 5\nname = \"roof\"\n");
        agent.Signal(SIGHUP);
        QTRY_VERIFY_WITH_TIMEOUT(agent.Count("refused") == 1, kWaitMs);
        QVERIFY2(agent.Log().contains("agent.toml:25:11: address 5 is already used on this bus (line 20)"), qPrintable(agent.Log()));
        // Still polling with the configuration before.
        const double polls = Sample(Scrape(metricsPort_), "pv28d4n_polls_total", "roof");
        QTRY_VERIFY_WITH_TIMEOUT(Sample(Scrape(metricsPort_), "pv28d4n_polls_total", "roof") > polls, kWaitMs);
        QVERIFY(agent.Running());
        QVERIFY(Scrape(metricsPort_).contains("\npv28d4n_config_reload_success 0\n"));

        const double pollsBefore = Sample(Scrape(metricsPort_), "pv28d4n_polls_total", "roof");
        WriteConfig(dir_, GoodConfig(100, "[[bus.sensor]]\naddress = 1\nname = \"roof-2\"\ninterval_ms = 200\n"));
        agent.Signal(SIGHUP);
        QTRY_VERIFY_WITH_TIMEOUT(agent.Count("reloaded") == 1, kWaitMs);
        // Neither line is opened again: the pty's bus did not change, the
        // server's has a new sensor on the same line.
        QCOMPARE(agent.Count(QStringLiteral("bus %1: line open").arg(serialSim_.ptyPath())), 1);
        QCOMPARE(agent.Count(QStringLiteral("bus %1: line open").arg(serverSim_.lineAddress())), 1);
        // The sensors that stayed keep counting from where they were.
        const QByteArray reloaded = Scrape(metricsPort_);
        QVERIFY(reloaded.contains("\npv28d4n_config_reload_success 1\n"));
        QVERIFY2(Sample(reloaded, "pv28d4n_polls_total", "roof") >= pollsBefore, reloaded.constData());
        // The sensor at address 1 behind the server does not answer: the new
        // sensor is announced and said to be offline; the others poll on.
        QVERIFY(subscriber.WaitFor("homeassistant/sensor/pv28d4n_roof-2/temperature/config"));
        QTRY_VERIFY_WITH_TIMEOUT(Sample(Scrape(metricsPort_), "pv28d4n_timeouts_total", "roof-2") >= 1, kWaitMs);
        const double roofPolls = Sample(Scrape(metricsPort_), "pv28d4n_replies_total", "roof");
        QTRY_VERIFY_WITH_TIMEOUT(Sample(Scrape(metricsPort_), "pv28d4n_replies_total", "roof") > roofPolls, kWaitMs);

        // Taken out again: Home Assistant loses the device, the broker its state.
        WriteConfig(dir_, GoodConfig(100));
        agent.Signal(SIGHUP);
        QTRY_VERIFY_WITH_TIMEOUT(agent.Count("reloaded") == 2, kWaitMs);
        for (const char* quantity : {"temperature", "humidity", "illuminance", "co2", "pressure"})
            QVERIFY2(subscriber.WaitForRemoval(QStringLiteral("homeassistant/sensor/pv28d4n_roof-2/%1/config").arg(quantity)), quantity);
        QVERIFY(subscriber.WaitForRemoval("pv28d4n/roof-2/availability"));
        QVERIFY(std::isnan(Sample(Scrape(metricsPort_), "pv28d4n_polls_total", "roof-2")));

        agent.Signal(SIGINT);
        QCOMPARE(agent.WaitForExit(), 0);
    }

    void tellsSystemdHowItIs()
    {
        NotifySocket systemd(dir_.filePath("notify"));
        QVERIFY(systemd.Ok());
        AgentProcess agent;
        QVERIFY(agent.Start(WriteConfig(dir_, GoodConfig(100)), UnderSystemd(systemd)));

        QTRY_VERIFY_WITH_TIMEOUT(systemd.CountStartingWith("READY=1\nSTATUS=2 buses, 3 sensors") == 1, kWaitMs);
        // Pinged at half the watchdog's time while all is well.
        QTRY_VERIFY_WITH_TIMEOUT(systemd.Count("WATCHDOG=1") >= 3, kWaitMs);

        agent.Signal(SIGHUP);
        QTRY_VERIFY_WITH_TIMEOUT(systemd.CountStartingWith("READY=1") == 2, kWaitMs);
        const QStringList messages = systemd.Messages();
        const qsizetype reloading = messages.indexOf("RELOADING=1");
        QVERIFY2(reloading > 0, qPrintable(messages.join(' ')));
        QVERIFY(messages.indexOf(QRegularExpression("READY=1.*", QRegularExpression::DotMatchesEverythingOption), reloading) > reloading);

        agent.Signal(SIGTERM);
        QCOMPARE(agent.WaitForExit(), 0);
        QCOMPARE(systemd.Count("STOPPING=1"), 1);
    }

    // A "broker" that answers the connection with a packet no broker sends:
    // libmosquitto's network thread ends for good on such a protocol error,
    // so the watchdog is no longer pinged and systemd restarts the agent.
    void stopsPingingWhenTheMqttThreadHasEnded()
    {
        QTcpServer broker;
        QVERIFY(broker.listen(QHostAddress::LocalHost));
        connect(&broker, &QTcpServer::newConnection, this, [&broker] {
            QTcpSocket* client = broker.nextPendingConnection();
            connect(client, &QTcpSocket::readyRead, client, [client] {
                client->readAll();
                client->write(QByteArray("\x00\x00", 2));
            });
        });
        NotifySocket systemd(dir_.filePath("notify-broken-broker"));
        QVERIFY(systemd.Ok());
        AgentProcess agent;
        const QByteArray config = Config(broker.serverPort(), metricsPort_, serialSim_.ptyPath(), serverSim_.lineAddress(), 100);
        QVERIFY(agent.Start(WriteConfig(dir_, config), UnderSystemd(systemd)));

        QTRY_VERIFY_WITH_TIMEOUT(agent.Count("no more watchdog pings, so that systemd restarts the service: the MQTT network thread has ended") == 1,
                                 kWaitMs);
        QCOMPARE(agent.Count("libmosquitto does not connect again after this"), 1);
        const int pings = systemd.Count("WATCHDOG=1");
        QTest::qWait(600);
        QCOMPARE(systemd.Count("WATCHDOG=1"), pings);
        QVERIFY(agent.Running());

        agent.Signal(SIGTERM);
        QCOMPARE(agent.WaitForExit(), 0);
    }
};

QTEST_GUILESS_MAIN(AgentRunTest)
#include "agent_run_test.moc"
