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

// The order matters: discoveryDescribesEachQuantity walks this list by index beside deviceClasses,
// units and precisions, so a quantity added or moved here must be matched in those three. The
// names are also the keys in kState and a part of the discovery topics.
const QStringList kQuantities{"temperature", "humidity", "illuminance", "co2", "pressure"};
const QByteArray kState = R"({"temperature": 25.04, "humidity": 60.00, "illuminance": 1000, "co2": 400, "pressure": 100.05, "time": "2026-12-15T10:37:24.566+01:00"})";

// Fields left alone keep their MqttConfig defaults; tests that need an agent id, a login or a CA
// file set them afterwards. The discovery prefix is the same for the agents of a test, so they
// meet under ha/ even when their topic prefixes differ.
agent::MqttConfig Config(int port, const std::string& prefix)
{
    agent::MqttConfig config;
    config.port = port;
    config.topicPrefix = prefix;
    config.discoveryPrefix = "ha";
    return config;
}

// The 1000 is the poll interval of one second behind the expected expire_after: 3 * 1 s + 30 s =
// 33. Changing it here changes that number too.
std::vector<agent::SensorConfig> Sensors(std::initializer_list<const char*> names)
{
    std::vector<agent::SensorConfig> sensors;
    for (const char* name : names)
        sensors.push_back({1, name, 1000});
    return sensors;
}

// Qt messages, kept to show that the password is never among them.
std::mutex messagesMutex;
// Guarded by messagesMutex, because Qt calls a message handler in whichever thread logs. Nothing
// empties the list, so a search covers what was kept since the program began.
QStringList messages;
// Does not pass the text on to the handler it replaces, so a message logged while this one is
// installed shows up nowhere but in the list. Tests put the previous handler back for that reason.
void KeepMessage(QtMsgType, const QMessageLogContext&, const QString& text)
{
    std::lock_guard lock(messagesMutex);
    messages.append(text);
}

// Runs in the given folder, so relative names such as "ca.pem" in the arguments land in the test's
// temporary directory. The output channels are merged so that the warning also carries what the
// tool wrote to stderr.
bool RunTool(const QString& program, const QStringList& arguments, const QString& folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // waitForFinished is also false when the program could not be started, so the exit code is
    // read only of a process that has ended. After a timeout the QProcess destructor kills the
    // tool.
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        qWarning("%s failed: %s", qPrintable(program), process.readAll().constData());
        return false;
    }
    return true;
}

}  // namespace

// Every test starts a broker of its own and passes its port to publishers and subscribers, so no
// retained message is shared between tests. Start() of the publisher succeeds without a
// connection, as waitsForABrokerThatIsNotThereYet shows, so tests wait with WaitFor,
// WaitForRemoval or Connected() before they rely on anything having reached the broker.
class MqttPublisherTest : public QObject {
    Q_OBJECT

private slots:
    void publishesEverythingRetained()
    {
        MosquittoBroker broker;
        QVERIFY2(broker.Start(), qPrintable(broker.Log()));
        MqttPublisher publisher(Config(broker.Port(), "pv"), Sensors({"hall-north", "roof"}));
        std::string error;
        QVERIFY(publisher.Start(&error));
        MqttSubscriber early(broker.Port());
        QVERIFY(early.Ready());
        QVERIFY(early.WaitFor("pv/agent/status", "online"));
        publisher.SetAvailable("hall-north", true);
        publisher.PublishState("hall-north", kState);
        // This wait makes sure that the broker holds the state before the late subscriber joins.
        // Otherwise it might arrive there live, without the retained flag, and the check below
        // would fail.
        QVERIFY(early.WaitFor("pv/hall-north/state", kState));

        // A subscriber that comes later finds all of it kept by the broker.
        MqttSubscriber late(broker.Port());
        QVERIFY(late.Ready());
        // A broker sets the retained flag on what it sends because of a new subscription, and
        // clears it on ordinary live delivery. An empty payload argument accepts any content,
        // which the discovery configs below rely on.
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

    // Reads the config of each quantity back as JSON and compares it key by key with what Home
    // Assistant needs, then does the same for the agent's own device.
    void discoveryDescribesEachQuantity()
    {
        MosquittoBroker broker;
        QVERIFY2(broker.Start(), qPrintable(broker.Log()));
        MqttPublisher publisher(Config(broker.Port(), "pv"), Sensors({"hall-north"}));
        std::string error;
        QVERIFY(publisher.Start(&error));
        MqttSubscriber subscriber(broker.Port());
        QVERIFY(subscriber.Ready());

        // Parallel to kQuantities: index 3 is co2, which must come out as carbon_dioxide in ppm
        // without decimals, and index 4 is pressure, as atmospheric_pressure in kPa with two.
        const QStringList deviceClasses{"temperature", "humidity", "illuminance", "carbon_dioxide", "atmospheric_pressure"};
        const QStringList units{"°C", "%", "lx", "ppm", "kPa"};
        // As many decimals as the window shows.
        const QList<int> precisions{2, 2, 0, 0, 2};
        for (int i = 0; i < kQuantities.size(); ++i) {
            const auto message = subscriber.WaitFor(QStringLiteral("ha/sensor/pv28d4n_hall-north/%1/config").arg(kQuantities[i]));
            QVERIFY(message);
            QJsonParseError parseError;
            const QJsonObject config = QJsonDocument::fromJson(message->payload, &parseError).object();
            // A payload that is not JSON gives an empty object. Checking the parse error first
            // tells that apart from a key that is missing.
            QCOMPARE(parseError.error, QJsonParseError::NoError);
            QCOMPARE(config["unique_id"].toString(), "pv28d4n_hall-north_" + kQuantities[i]);
            QCOMPARE(config["device_class"].toString(), deviceClasses[i]);
            QCOMPARE(config["state_class"].toString(), "measurement");
            QCOMPARE(config["unit_of_measurement"].toString(), units[i]);
            QCOMPARE(config["state_topic"].toString(), "pv/hall-north/state");
            // The five entities of a sensor share one state topic, and the template picks the
            // value out of it. For co2 it is "{{ value_json.co2 }}", which gives 400 from kState.
            QCOMPARE(config["value_template"].toString(), "{{ value_json." + kQuantities[i] + " }}");
            const QJsonObject device = config["device"].toObject();
            QCOMPARE(device["identifiers"].toArray(), QJsonArray{"pv28d4n_hall-north"});
            QCOMPARE(device["name"].toString(), "hall-north");
            QCOMPARE(device["model"].toString(), "PV28D4N");
            const QJsonArray availability = config["availability"].toArray();
            QCOMPARE(availability.size(), 2);
            QCOMPARE(availability[0].toObject()["topic"].toString(), "pv/agent/status");
            QCOMPARE(availability[1].toObject()["topic"].toString(), "pv/hall-north/availability");
            // With "all", an entity counts as available only while both topics above say so. One
            // offline message on the agent's status topic therefore takes down the entities of all
            // its sensors.
            QCOMPARE(config["availability_mode"].toString(), "all");
            // Home Assistant's entity ids allow no hyphen, so hall-north becomes hall_north here,
            // while unique_id and the topics keep the name as configured.
            QCOMPARE(config["default_entity_id"].toString(), "sensor.pv28d4n_hall_north_" + kQuantities[i]);
            QVERIFY(!config.contains("object_id"));
            QCOMPARE(config["suggested_display_precision"].toInt(), precisions[i]);
            // Three polls of a second, and half a minute.
            QCOMPARE(config["expire_after"].toInt(), 33);
            QCOMPARE(config["origin"].toObject()["name"].toString(), "pv28d4n-agent");
            QVERIFY(!config["origin"].toObject()["sw_version"].toString().isEmpty());
            // The project has no address of its own: no placeholder to show users.
            QVERIFY(!config["origin"].toObject().contains("support_url"));
            // Must equal the identifier of the agent's own device, checked further down, or Home
            // Assistant cannot hang the sensor below it.
            QCOMPARE(device["via_device"].toString(), "pv28d4n-agent");
        }

        // The agent's own device, which the sensors' hang from, with its connectivity.
        const auto bridge = subscriber.WaitFor("ha/binary_sensor/pv28d4n-agent/status/config");
        QVERIFY(bridge);
        const QJsonObject config = QJsonDocument::fromJson(bridge->payload).object();
        QCOMPARE(config["device"].toObject()["identifiers"].toArray(), QJsonArray{"pv28d4n-agent"});
        QVERIFY(!config["device"].toObject()["sw_version"].toString().isEmpty());
        QVERIFY(!config["device"].toObject()["manufacturer"].toString().isEmpty());
        QCOMPARE(config["state_topic"].toString(), "pv/agent/status");
        QCOMPARE(config["device_class"].toString(), "connectivity");
        // Home Assistant expects "OFF" from a binary sensor by default, so the config has to name
        // the word that is really sent on the status topic when the agent goes.
        QCOMPARE(config["payload_off"].toString(), "offline");
    }

    // Shrinks the sensor list of a running publisher. In MQTT a retained message goes away when an
    // empty one is published retained on its topic, so the subscriber, connected from the start,
    // can watch the removal.
    void removesWhatASensorLeftWhenItGoes()
    {
        MosquittoBroker broker;
        QVERIFY2(broker.Start(), qPrintable(broker.Log()));
        MqttSubscriber subscriber(broker.Port());
        QVERIFY(subscriber.Ready());
        MqttPublisher publisher(Config(broker.Port(), "pv"), Sensors({"hall", "roof"}));
        std::string error;
        QVERIFY(publisher.Start(&error));
        // Gives roof a state and an online availability first, so that there is more than the
        // discovery configs to clear away.
        publisher.SetAvailable("roof", true);
        publisher.PublishState("roof", kState);
        QVERIFY(subscriber.WaitFor("pv/roof/state", kState));

        publisher.ReplaceSensors(Sensors({"hall"}));
        for (const QString& quantity : kQuantities)
            QVERIFY2(subscriber.WaitForRemoval("ha/sensor/pv28d4n_roof/" + quantity + "/config"), qPrintable(quantity));
        QVERIFY(subscriber.WaitForRemoval("pv/roof/state"));
        QVERIFY(subscriber.WaitForRemoval("pv/roof/availability"));
        // The sensor that stays must still have a config with content, not the empty message of a
        // removal.
        QVERIFY(subscriber.WaitFor("ha/sensor/pv28d4n_hall/co2/config")->payload.size() > 0);
    }

    // What an agent published before a restart with a changed file: the
    // broker's retained configs tell the new run which sensors are gone.
    void removesWhatARunBeforeLeft()
    {
        MosquittoBroker broker;
        QVERIFY2(broker.Start(), qPrintable(broker.Log()));
        MqttSubscriber subscriber(broker.Port());
        QVERIFY(subscriber.Ready());
        std::string error;
        {
            // The block ends this run before the next one begins. The later publisher is a new
            // object that is never told of old-name, so it can learn of it only from the broker.
            MqttPublisher before(Config(broker.Port(), "pv"), Sensors({"hall", "old-name"}));
            QVERIFY(before.Start(&error));
            before.PublishState("old-name", kState);
            QVERIFY(subscriber.WaitFor("pv/old-name/state", kState));
            // The config has to be on the broker before the block ends, since it is the trace the
            // next run goes by.
            QVERIFY(subscriber.WaitFor("ha/sensor/pv28d4n_old-name/pressure/config"));
        }
        // Another agent's sensor under its own prefix stays.
        MqttPublisher other(Config(broker.Port(), "site2"), Sensors({"elsewhere"}));
        // This agent shares the ha/ discovery prefix, so its configs lie among those the new run
        // looks through. They must not be taken for leftovers.
        QVERIFY(other.Start(&error));
        QVERIFY(subscriber.WaitFor("ha/sensor/pv28d4n_elsewhere/co2/config"));

        MqttPublisher after(Config(broker.Port(), "pv"), Sensors({"hall", "new-name"}));
        QVERIFY(after.Start(&error));
        for (const QString& quantity : kQuantities)
            QVERIFY2(subscriber.WaitForRemoval("ha/sensor/pv28d4n_old-name/" + quantity + "/config"), qPrintable(quantity));
        QVERIFY(subscriber.WaitForRemoval("pv/old-name/state"));
        QVERIFY(subscriber.WaitForRemoval("pv/old-name/availability"));
        QVERIFY(subscriber.WaitFor("ha/sensor/pv28d4n_new-name/co2/config"));

        // A late subscriber finds only the sensors of now.
        MqttSubscriber late(broker.Port());
        QVERIFY(late.Ready());
        QVERIFY(late.WaitFor("ha/sensor/pv28d4n_new-name/co2/config"));
        QVERIFY(late.WaitFor("ha/sensor/pv28d4n_hall/co2/config"));
        QVERIFY(late.WaitFor("ha/sensor/pv28d4n_elsewhere/co2/config"));
        // That nothing comes can only be shown by waiting the full time, hence the short limit.
        // The three waits before it show that retained configs do reach this subscriber.
        QVERIFY(!late.WaitFor("ha/sensor/pv28d4n_old-name/co2/config", {}, 500));
    }

    // Two agents on one broker with sensors of the same name: agent_id keeps
    // their entities apart; without it the second is told what to do.
    void twoAgentsOnOneBroker()
    {
        MosquittoBroker broker;
        QVERIFY2(broker.Start(), qPrintable(broker.Log()));
        MqttSubscriber subscriber(broker.Port());
        QVERIFY(subscriber.Ready());
        std::string error;
        MqttPublisher first(Config(broker.Port(), "pv"), Sensors({"hall-north"}));
        QVERIFY(first.Start(&error));
        QVERIFY(subscriber.WaitFor("ha/sensor/pv28d4n_hall-north/co2/config"));

        agent::MqttConfig site2 = Config(broker.Port(), "site2");
        // The id goes into the discovery topic, the unique id, the entity id and the agent's
        // device: pv28d4n_hall-north becomes pv28d4n_site2_hall-north. A different topic prefix
        // alone would leave these the same for both agents.
        site2.agentId = "site2";
        MqttPublisher second(site2, Sensors({"hall-north"}));
        QVERIFY(second.Start(&error));
        const auto config = subscriber.WaitFor("ha/sensor/pv28d4n_site2_hall-north/co2/config");
        QVERIFY(config);
        const QJsonObject object = QJsonDocument::fromJson(config->payload).object();
        QCOMPARE(object["unique_id"].toString(), "pv28d4n_site2_hall-north_co2");
        QCOMPARE(object["default_entity_id"].toString(), "sensor.pv28d4n_site2_hall_north_co2");
        QCOMPARE(object["device"].toObject()["via_device"].toString(), "pv28d4n-agent_site2");
        QVERIFY(subscriber.WaitFor("ha/binary_sensor/pv28d4n-agent_site2/status/config"));
        // The first agent's entity is still its own.
        const QJsonObject first_ = QJsonDocument::fromJson(subscriber.WaitFor("ha/sensor/pv28d4n_hall-north/co2/config")->payload).object();
        // Had the second agent written to the same discovery topic, the state topic here would
        // begin with site2.
        QCOMPARE(first_["state_topic"].toString(), "pv/hall-north/state");

        const QtMessageHandler previous = qInstallMessageHandler(KeepMessage);
        // Has a prefix of its own but no agent id, so its discovery topics are exactly those of
        // the first agent.
        MqttPublisher clashing(Config(broker.Port(), "site3"), Sensors({"hall-north"}));
        QVERIFY(clashing.Start(&error));
        const auto told = [] {
            std::lock_guard lock(messagesMutex);
            return messages.filter("another agent publishes Home Assistant discovery on ha/sensor/pv28d4n_hall-north/").size();
        };
        QTRY_VERIFY_WITH_TIMEOUT(told() > 0, 20000);
        qInstallMessageHandler(previous);
    }

    // On a clean disconnect an MQTT broker discards the will, so an orderly stop needs an offline
    // message published by the agent itself.
    void stopLeavesOffline()
    {
        MosquittoBroker broker;
        QVERIFY2(broker.Start(), qPrintable(broker.Log()));
        MqttSubscriber subscriber(broker.Port());
        QVERIFY(subscriber.Ready());
        {
            MqttPublisher publisher(Config(broker.Port(), "pv"), Sensors({"a"}));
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

    // As above but without a call to Stop: destroying the publisher must be enough. The check does
    // not ask whether the message came from the publisher or is its will.
    void destructionLeavesOffline()
    {
        MosquittoBroker broker;
        QVERIFY2(broker.Start(), qPrintable(broker.Log()));
        MqttSubscriber subscriber(broker.Port());
        QVERIFY(subscriber.Ready());
        {
            MqttPublisher publisher(Config(broker.Port(), "pv"), Sensors({"a"}));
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
            // Built after the fork, so the connection belongs to the child alone. If the parent
            // held a copy of the socket, the connection would stay open when the child ends.
            MqttPublisher publisher(Config(broker.Port(), "pv"), Sensors({"a"}));
            std::string error;
            if (!publisher.Start(&error))
                ::_exit(2);
            // The will is handed to the broker when connecting, so the child must not end earlier.
            // _exit then skips the destructors, which would otherwise say goodbye in good order.
            while (!publisher.Connected())
                ::usleep(10'000);
            ::_exit(0);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        // Code 2 means that the publisher could not start in the child, which would make the wait
        // for the will pointless.
        QCOMPARE(WEXITSTATUS(status), 0);
        QVERIFY(subscriber.WaitFor("pv/agent/status", "offline"));
    }

    void publishesAgainAfterTheBrokerRestarts()
    {
        MosquittoBroker broker;
        QVERIFY2(broker.Start(), qPrintable(broker.Log()));
        // Short reconnect delays, so that the publisher is back well within the waits below.
        MqttPublisher publisher(Config(broker.Port(), "pv"), Sensors({"hall"}), agent::MqttReconnectDelay{1, 2});
        std::string error;
        QVERIFY(publisher.Start(&error));
        QTRY_VERIFY_WITH_TIMEOUT(publisher.Connected(), 20000);
        publisher.SetAvailable("hall", true);
        publisher.PublishState("hall", "{\"first\": 1}");

        broker.Stop();
        // Goes on only once the publisher has noticed the loss, so the states that follow are
        // really given to it while it is disconnected.
        QTRY_VERIFY_WITH_TIMEOUT(!publisher.Connected(), 20000);
        // Polls while the broker is away: only the last counts.
        publisher.PublishState("hall", "{\"second\": 2}");
        publisher.PublishState("hall", kState);
        // The publisher keeps the port it was configured with, so the broker has to come back on
        // the same one.
        QVERIFY2(broker.Start(), qPrintable(broker.Log()));

        // The restarted broker kept nothing: all of it comes from the publisher.
        MqttSubscriber subscriber(broker.Port());
        QVERIFY(subscriber.Ready());
        QVERIFY(subscriber.WaitFor("pv/agent/status", "online"));
        QVERIFY(subscriber.WaitFor("pv/hall/state", kState));
        // Set before the restart and not repeated by the test, so the publisher must remember the
        // availability as well as the last state.
        QVERIFY(subscriber.WaitFor("pv/hall/availability", "online"));
        QVERIFY(subscriber.WaitFor("ha/sensor/pv28d4n_hall/co2/config"));
        publisher.PublishState("hall", "{\"third\": 3}");
        QVERIFY(subscriber.WaitFor("pv/hall/state", "{\"third\": 3}"));
    }

    void waitsForABrokerThatIsNotThereYet()
    {
        MosquittoBroker broker;
        QVERIFY2(broker.Start(), qPrintable(broker.Log()));
        // Starting and stopping once gives a port on which nothing listens now and on which the
        // same broker can appear later.
        broker.Stop();
        const QtMessageHandler previous = qInstallMessageHandler(KeepMessage);
        MqttPublisher publisher(Config(broker.Port(), "pv"), Sensors({"a"}), agent::MqttReconnectDelay{1, 2});
        std::string error;
        // A broker that cannot be reached is no reason for Start to fail; the state published next
        // has to be kept until the first connection.
        QVERIFY(publisher.Start(&error));
        publisher.PublishState("a", kState);
        // A connection that never was is not said to be lost.
        const auto said = [](const QString& text) {
            std::lock_guard lock(messagesMutex);
            return messages.filter(text).size();
        };
        QTRY_VERIFY_WITH_TIMEOUT(said("cannot be reached") > 0, 20000);
        // Checked after the wait above, when at least one attempt has failed and a wrong message
        // would have had its chance. The spaces match the word on its own.
        QCOMPARE(said(" lost "), 0);
        qInstallMessageHandler(previous);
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
        // Without allow_anonymous false the broker could let in clients that give no name, and the
        // login would not be put to the test.
        MosquittoBroker broker({}, QStringLiteral("allow_anonymous false\npassword_file %1\n").arg(passwords.filePath("passwords")));
        QVERIFY2(broker.Start(), qPrintable(broker.Log()));

        const QtMessageHandler previous = qInstallMessageHandler(KeepMessage);
        agent::MqttConfig config = Config(broker.Port(), "pv");
        config.username = "agent";
        // Shares "pa55" with the right password, so the one search at the end covers both.
        config.password = "wrong-pa55";
        MqttPublisher refused(config, Sensors({"a"}), agent::MqttReconnectDelay{1, 1});
        std::string error;
        QVERIFY(refused.Start(&error));
        const auto refusal = [] {
            std::lock_guard lock(messagesMutex);
            return messages.filter("refused").size();
        };
        QTRY_VERIFY_WITH_TIMEOUT(refusal() > 0, 20000);
        refused.Stop(std::chrono::milliseconds(0));

        config.password = "pa55-w0rd";
        MqttPublisher publisher(config, Sensors({"a"}));
        QVERIFY(publisher.Start(&error));
        MqttSubscriber subscriber(broker.Port(), {"agent", "pa55-w0rd", {}});
        QVERIFY(subscriber.Ready());
        QVERIFY(subscriber.WaitFor("pv/agent/status", "online"));
        qInstallMessageHandler(previous);
        // The previous handler is back before the lock is taken. std::mutex is not recursive, so a
        // message logged here through KeepMessage would try to lock it a second time.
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
        // The CA file is the one setting that differs from the plain connections of the other
        // tests.
        config.caFile = certificates.filePath("ca.pem").toStdString();
        MqttPublisher publisher(config, Sensors({"a"}), agent::MqttReconnectDelay{1, 2});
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
        // A new subscriber, as the one in the block above belonged to the broker before the
        // restart.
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
        // A client that connects to an IP address looks for it in the subjectAltName; the common
        // name does not count for that. "openssl x509 -req" takes the extension from this file
        // when it signs.
        extension.write("subjectAltName=IP:127.0.0.1\n");
        extension.close();
        // -nodes leaves the keys unencrypted, so that neither openssl nor the broker asks for a
        // passphrase.
        const QStringList ecKey{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        // The order is fixed, as each step needs files of those before: the authority's key and
        // self-signed certificate, the server's key and request, then the request signed by the
        // authority. The first failure ends the chain.
        return RunTool("openssl", QStringList{"req", "-x509"} + ecKey + QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=test CA"}, folder)
            && RunTool("openssl", QStringList{"req"} + ecKey + QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"}, folder)
            && RunTool("openssl", {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out", "server.pem",
                                   "-days", "2", "-extfile", "san.ext"},
                       folder);
    }
};

QTEST_GUILESS_MAIN(MqttPublisherTest)
#include "mqtt_publisher_test.moc"
