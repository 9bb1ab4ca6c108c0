// The agent's MQTT side against a real mosquitto broker on loopback, read back
// by a subscriber of its own: status, discovery, availability and state,
// retained; the last will; a broker restart; credentials; TLS.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <sys/wait.h>
#include <unistd.h>

#include <mutex>

#include "agent/mqtt_publisher.h"
#include "mosquitto_broker.h"

using agent::MqttPublisher;

namespace {

const QStringList kQuantities{"temperature", "humidity", "illuminance", "co2", "pressure"};
const QByteArray kState = R"({"temperature": 25.04, "humidity": 60.00, "illuminance": 1000, "co2": 400, "pressure": 100.05, "time": "2026-12-15T10:37:24.566+01:00"})";

agent::MqttConfig Config(int port, const std::string& prefix)
{
    agent::MqttConfig config;
    config.port = port;
    config.topicPrefix = prefix;
    config.discoveryPrefix = "ha";
    return config;
}

// Qt messages, kept to show that the password is never among them.
std::mutex messagesMutex;
QStringList messages;
void KeepMessage(QtMsgType, const QMessageLogContext&, const QString& text)
{
    std::lock_guard lock(messagesMutex);
    messages.append(text);
}

bool RunTool(const QString& program, const QStringList& arguments, const QString& folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        qWarning("%s failed: %s", qPrintable(program), process.readAll().constData());
        return false;
    }
    return true;
}

}  // namespace

class MqttPublisherTest : public QObject {
    Q_OBJECT

private slots:
    void publishesEverythingRetained()
    {
        MosquittoBroker broker;
        QVERIFY2(broker.Start(), qPrintable(broker.Log()));
        MqttPublisher publisher(Config(broker.Port(), "pv"), {"hall-north", "roof"});
        std::string error;
        QVERIFY(publisher.Start(&error));
        MqttSubscriber early(broker.Port());
        QVERIFY(early.Ready());
        QVERIFY(early.WaitFor("pv/agent/status", "online"));
        publisher.SetAvailable("hall-north", true);
        publisher.PublishState("hall-north", kState);
        QVERIFY(early.WaitFor("pv/hall-north/state", kState));

        // A subscriber that comes later finds all of it kept by the broker.
        MqttSubscriber late(broker.Port());
        QVERIFY(late.Ready());
        const auto retained = [&](const QString& topic, const QByteArray& payload) {
            const auto message = late.WaitFor(topic, payload);
            return message && message->retained;
        };
        QVERIFY(retained("pv/agent/status", "online"));
        QVERIFY(retained("pv/hall-north/state", kState));
        QVERIFY(retained("pv/hall-north/availability", "online"));
        // A sensor not polled yet is not known to answer.
        QVERIFY(retained("pv/roof/availability", "offline"));
        for (const QString& name : {QStringLiteral("hall-north"), QStringLiteral("roof")}) {
            for (const QString& quantity : kQuantities)
                QVERIFY2(retained(QStringLiteral("ha/sensor/pv28d4n_%1/%2/config").arg(name, quantity), {}), qPrintable(quantity));
        }

        publisher.SetAvailable("hall-north", false);
        QVERIFY(late.WaitFor("pv/hall-north/availability", "offline"));
    }

    void discoveryDescribesEachQuantity()
    {
        MosquittoBroker broker;
        QVERIFY2(broker.Start(), qPrintable(broker.Log()));
        MqttPublisher publisher(Config(broker.Port(), "pv"), {"hall-north"});
        std::string error;
        QVERIFY(publisher.Start(&error));
        MqttSubscriber subscriber(broker.Port());
        QVERIFY(subscriber.Ready());

        const QStringList deviceClasses{"temperature", "humidity", "illuminance", "carbon_dioxide", "pressure"};
        const QStringList units{"°C", "%", "lx", "ppm", "kPa"};
        for (int i = 0; i < kQuantities.size(); ++i) {
            const auto message = subscriber.WaitFor(QStringLiteral("ha/sensor/pv28d4n_hall-north/%1/config").arg(kQuantities[i]));
            QVERIFY(message);
            QJsonParseError parseError;
            const QJsonObject config = QJsonDocument::fromJson(message->payload, &parseError).object();
            QCOMPARE(parseError.error, QJsonParseError::NoError);
            QCOMPARE(config["unique_id"].toString(), "pv28d4n_hall-north_" + kQuantities[i]);
            QCOMPARE(config["device_class"].toString(), deviceClasses[i]);
            QCOMPARE(config["state_class"].toString(), "measurement");
            QCOMPARE(config["unit_of_measurement"].toString(), units[i]);
            QCOMPARE(config["state_topic"].toString(), "pv/hall-north/state");
            QCOMPARE(config["value_template"].toString(), "{{ value_json." + kQuantities[i] + " }}");
            const QJsonObject device = config["device"].toObject();
            QCOMPARE(device["identifiers"].toArray(), QJsonArray{"pv28d4n_hall-north"});
            QCOMPARE(device["name"].toString(), "hall-north");
            QCOMPARE(device["model"].toString(), "PV28D4N");
            const QJsonArray availability = config["availability"].toArray();
            QCOMPARE(availability.size(), 2);
            QCOMPARE(availability[0].toObject()["topic"].toString(), "pv/agent/status");
            QCOMPARE(availability[1].toObject()["topic"].toString(), "pv/hall-north/availability");
            QCOMPARE(config["availability_mode"].toString(), "all");
        }
    }

    void stopLeavesOffline()
    {
        MosquittoBroker broker;
        QVERIFY2(broker.Start(), qPrintable(broker.Log()));
        MqttSubscriber subscriber(broker.Port());
        QVERIFY(subscriber.Ready());
        {
            MqttPublisher publisher(Config(broker.Port(), "pv"), {"a"});
            std::string error;
            QVERIFY(publisher.Start(&error));
            QVERIFY(subscriber.WaitFor("pv/agent/status", "online"));
            publisher.Stop(std::chrono::milliseconds(5000));
        }
        const auto status = subscriber.WaitFor("pv/agent/status", "offline");
        QVERIFY(status);
        QVERIFY(!status->retained);  // live, and kept for later subscribers:
        MqttSubscriber late(broker.Port());
        QVERIFY(late.Ready());
        QVERIFY(late.WaitFor("pv/agent/status", "offline")->retained);
    }

    void destructionLeavesOffline()
    {
        MosquittoBroker broker;
        QVERIFY2(broker.Start(), qPrintable(broker.Log()));
        MqttSubscriber subscriber(broker.Port());
        QVERIFY(subscriber.Ready());
        {
            MqttPublisher publisher(Config(broker.Port(), "pv"), {"a"});
            std::string error;
            QVERIFY(publisher.Start(&error));
            QVERIFY(subscriber.WaitFor("pv/agent/status", "online"));
        }
        QVERIFY(subscriber.WaitFor("pv/agent/status", "offline"));
    }

    void lastWillWhenTheAgentDies()
    {
        MosquittoBroker broker;
        QVERIFY2(broker.Start(), qPrintable(broker.Log()));
        MqttSubscriber subscriber(broker.Port());
        QVERIFY(subscriber.Ready());
        // A child process connects and ends without a word: the broker
        // publishes the will.
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            MqttPublisher publisher(Config(broker.Port(), "pv"), {"a"});
            std::string error;
            if (!publisher.Start(&error))
                ::_exit(2);
            while (!publisher.Connected())
                ::usleep(10'000);
            ::_exit(0);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QCOMPARE(WEXITSTATUS(status), 0);
        QVERIFY(subscriber.WaitFor("pv/agent/status", "offline"));
    }

    void publishesAgainAfterTheBrokerRestarts()
    {
        MosquittoBroker broker;
        QVERIFY2(broker.Start(), qPrintable(broker.Log()));
        MqttPublisher publisher(Config(broker.Port(), "pv"), {"hall"}, agent::MqttReconnectDelay{1, 2});
        std::string error;
        QVERIFY(publisher.Start(&error));
        QTRY_VERIFY_WITH_TIMEOUT(publisher.Connected(), 20000);
        publisher.SetAvailable("hall", true);
        publisher.PublishState("hall", "{\"first\": 1}");

        broker.Stop();
        QTRY_VERIFY_WITH_TIMEOUT(!publisher.Connected(), 20000);
        // Polls while the broker is away: only the last counts.
        publisher.PublishState("hall", "{\"second\": 2}");
        publisher.PublishState("hall", kState);
        QVERIFY2(broker.Start(), qPrintable(broker.Log()));

        // The restarted broker kept nothing: all of it comes from the publisher.
        MqttSubscriber subscriber(broker.Port());
        QVERIFY(subscriber.Ready());
        QVERIFY(subscriber.WaitFor("pv/agent/status", "online"));
        QVERIFY(subscriber.WaitFor("pv/hall/state", kState));
        QVERIFY(subscriber.WaitFor("pv/hall/availability", "online"));
        QVERIFY(subscriber.WaitFor("ha/sensor/pv28d4n_hall/co2/config"));
        publisher.PublishState("hall", "{\"third\": 3}");
        QVERIFY(subscriber.WaitFor("pv/hall/state", "{\"third\": 3}"));
    }

    void waitsForABrokerThatIsNotThereYet()
    {
        MosquittoBroker broker;
        QVERIFY2(broker.Start(), qPrintable(broker.Log()));
        broker.Stop();
        MqttPublisher publisher(Config(broker.Port(), "pv"), {"a"}, agent::MqttReconnectDelay{1, 2});
        std::string error;
        QVERIFY(publisher.Start(&error));
        publisher.PublishState("a", kState);
        QVERIFY2(broker.Start(), qPrintable(broker.Log()));
        MqttSubscriber subscriber(broker.Port());
        QVERIFY(subscriber.Ready());
        QVERIFY(subscriber.WaitFor("pv/agent/status", "online"));
        QVERIFY(subscriber.WaitFor("pv/a/state", kState));
    }

    void logsInWithAPassword()
    {
        QTemporaryDir passwords;
        QVERIFY(RunTool("mosquitto_passwd", {"-c", "-b", "passwords", "agent", "pa55-w0rd"}, passwords.path()));
        MosquittoBroker broker({}, QStringLiteral("allow_anonymous false\npassword_file %1\n").arg(passwords.filePath("passwords")));
        QVERIFY2(broker.Start(), qPrintable(broker.Log()));

        const QtMessageHandler previous = qInstallMessageHandler(KeepMessage);
        agent::MqttConfig config = Config(broker.Port(), "pv");
        config.username = "agent";
        config.password = "wrong-pa55";
        MqttPublisher refused(config, {"a"}, agent::MqttReconnectDelay{1, 1});
        std::string error;
        QVERIFY(refused.Start(&error));
        const auto refusal = [] {
            std::lock_guard lock(messagesMutex);
            return messages.filter("refused").size();
        };
        QTRY_VERIFY_WITH_TIMEOUT(refusal() > 0, 20000);
        refused.Stop(std::chrono::milliseconds(0));

        config.password = "pa55-w0rd";
        MqttPublisher publisher(config, {"a"});
        QVERIFY(publisher.Start(&error));
        MqttSubscriber subscriber(broker.Port(), {"agent", "pa55-w0rd", {}});
        QVERIFY(subscriber.Ready());
        QVERIFY(subscriber.WaitFor("pv/agent/status", "online"));
        qInstallMessageHandler(previous);
        std::lock_guard lock(messagesMutex);
        QVERIFY(!messages.join('\n').contains("pa55"));
    }

    void connectsOverTls()
    {
        QTemporaryDir certificates;
        QVERIFY(MakeCertificates(certificates.path()));
        MosquittoBroker broker(QStringLiteral("cafile %1/ca.pem\ncertfile %1/server.pem\nkeyfile %1/server.key\n").arg(certificates.path()));
        QVERIFY2(broker.Start(), qPrintable(broker.Log()));

        agent::MqttConfig config = Config(broker.Port(), "pv");
        config.caFile = certificates.filePath("ca.pem").toStdString();
        MqttPublisher publisher(config, {"a"}, agent::MqttReconnectDelay{1, 2});
        std::string error;
        QVERIFY2(publisher.Start(&error), error.c_str());
        {
            MqttSubscriber subscriber(broker.Port(), {{}, {}, certificates.filePath("ca.pem")});
            QVERIFY(subscriber.Ready());
            QVERIFY(subscriber.WaitFor("pv/agent/status", "online"));
        }

        // A TLS connection that breaks is taken up again like a plain one.
        broker.Stop();
        QTRY_VERIFY_WITH_TIMEOUT(!publisher.Connected(), 20000);
        publisher.PublishState("a", kState);
        QVERIFY2(broker.Start(), qPrintable(broker.Log()));
        MqttSubscriber subscriber(broker.Port(), {{}, {}, certificates.filePath("ca.pem")});
        QVERIFY(subscriber.Ready());
        QVERIFY(subscriber.WaitFor("pv/a/state", kState));
    }

private:
    // A certificate authority and a server certificate for 127.0.0.1 signed by it.
    static bool MakeCertificates(const QString& folder)
    {
        QFile extension(folder + "/san.ext");
        if (!extension.open(QIODevice::WriteOnly))
            return false;
        extension.write("subjectAltName=IP:127.0.0.1\n");
        extension.close();
        const QStringList ecKey{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        return RunTool("openssl", QStringList{"req", "-x509"} + ecKey + QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=test CA"}, folder)
            && RunTool("openssl", QStringList{"req"} + ecKey + QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"}, folder)
            && RunTool("openssl", {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out", "server.pem",
                                   "-days", "2", "-extfile", "san.ext"},
                       folder);
    }
};

QTEST_GUILESS_MAIN(MqttPublisherTest)
#include "mqtt_publisher_test.moc"
