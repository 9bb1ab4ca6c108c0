/*
 * Builds the MQTT topics and compact JSON configs that make Home Assistant show each quantity of a
 * sensor, and the agent itself, as entities. Topics and ids are put together from the configured
 * prefixes, the agent id and the sensor name, so the same configuration gives the same strings
 * each time. A sensor's device points at the bridge through via_device, and its entities list the
 * agent's status topic first in their availability. The functions that read configs back rely on
 * that order.
 */
#include "agent/home_assistant_discovery.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "agent/sensor_state.h"
#include "model/quantity_outputs.h"

namespace agent {

namespace {

constexpr char kProgram[] = "pv28d4n-agent";

QString Text(const std::string& text)
{
    return QString::fromStdString(text);
}

// What Home Assistant makes of an object id for an entity id: lower case,
// with '_' for anything but letters and digits.
QString EntityIdText(const QString& objectId)
{
    // Lowering comes first, as the test below keeps only a to z and digits: "Attic-1" becomes
    // "attic_1", while an accented letter turns into '_'.
    QString id = objectId.toLower();
    for (QChar& c : id) {
        if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')))
            c = u'_';
    }
    return id;
}

// The bridge's own config and the via_device of each sensor both take the identifier from here; if
// the two differed, the sensors would lose their link to the bridge.
std::string BridgeId(const MqttConfig& mqtt)
{
    return mqtt.agentId.empty() ? std::string(kProgram) : std::string(kProgram) + "_" + mqtt.agentId;
}

// The project has no web address of its own to send users to: no support_url.
QJsonObject Origin()
{
    return {{"name", kProgram}, {"sw_version", PV28D4N_VERSION}};
}

QJsonDocument Parsed(const QByteArray& payload)
{
    // Text that is not JSON gives a null document, whose object() is empty, so callers see missing
    // fields as empty values and need no error path.
    return QJsonDocument::fromJson(payload);
}

}  // namespace

std::string AgentStatusTopic(const std::string& topicPrefix)
{
    return topicPrefix + "/agent/status";
}

std::string StateTopic(const std::string& topicPrefix, const std::string& sensorName)
{
    return topicPrefix + "/" + sensorName + "/state";
}

std::string AvailabilityTopic(const std::string& topicPrefix, const std::string& sensorName)
{
    return topicPrefix + "/" + sensorName + "/availability";
}

std::string SensorDeviceId(const MqttConfig& mqtt, const std::string& sensorName)
{
    return mqtt.agentId.empty() ? "pv28d4n_" + sensorName : "pv28d4n_" + mqtt.agentId + "_" + sensorName;
}

std::string DiscoveryTopic(const MqttConfig& mqtt, const std::string& sensorName, int quantity)
{
    // The device id and the quantity's key must each fill one topic level, to match the two '+' of
    // OwnDiscoveryFilters.
    return mqtt.discoveryPrefix + "/sensor/" + SensorDeviceId(mqtt, sensorName) + "/" + ValueKey(quantity).toStdString() + "/config";
}

int ExpireAfterSeconds(int intervalMs)
{
    // Adding 999 before the division rounds up to whole seconds: 2500 ms gives 8499 / 1000 = 8,
    // plus 30, so 38.
    return (3 * intervalMs + 999) / 1000 + 30;
}

QByteArray DiscoveryConfig(const MqttConfig& mqtt, const SensorConfig& sensor, int quantity)
{
    // Dereferenced without a test, so the quantity must be one that OutputsOf knows.
    const model::QuantityOutputs& outputs = *model::OutputsOf(quantity);
    const QString key = ValueKey(quantity);
    const QString deviceId = Text(SensorDeviceId(mqtt, sensor.name));
    const QJsonObject device{
        {"identifiers", QJsonArray{deviceId}},
        {"name", Text(sensor.name)},
        {"model", "PV28D4N"},
        {"via_device", Text(BridgeId(mqtt))},
    };
    // The entity is available while the agent runs and the sensor answers.
    const QJsonArray availability{
        QJsonObject{{"topic", Text(AgentStatusTopic(mqtt.topicPrefix))}},
        QJsonObject{{"topic", Text(AvailabilityTopic(mqtt.topicPrefix, sensor.name))}},
    };
    // The key ends the unique_id and is also the field value_template picks from the state JSON,
    // so the state message must use the same ValueKey names.
    const QJsonObject config{
        {"name", outputs.entityName},
        {"unique_id", deviceId + "_" + key},
        {"default_entity_id", "sensor." + EntityIdText(deviceId + "_" + key)},
        {"device", device},
        {"origin", Origin()},
        {"device_class", outputs.deviceClass},
        {"state_class", "measurement"},
        {"unit_of_measurement", QString::fromUtf8(outputs.homeAssistantUnit)},
        {"suggested_display_precision", model::DisplayPrecision(quantity)},
        {"expire_after", ExpireAfterSeconds(sensor.intervalMs)},
        {"state_topic", Text(StateTopic(mqtt.topicPrefix, sensor.name))},
        {"value_template", QStringLiteral("{{ value_json.%1 }}").arg(key)},
        {"availability", availability},
        {"availability_mode", "all"},
    };
    return QJsonDocument(config).toJson(QJsonDocument::Compact);
}

std::string BridgeDiscoveryTopic(const MqttConfig& mqtt)
{
    return mqtt.discoveryPrefix + "/binary_sensor/" + BridgeId(mqtt) + "/status/config";
}

QByteArray BridgeDiscoveryConfig(const MqttConfig& mqtt)
{
    const QString bridgeId = Text(BridgeId(mqtt));
    const QJsonObject device{
        {"identifiers", QJsonArray{bridgeId}},
        {"name", mqtt.agentId.empty() ? QString(kProgram) : QString(kProgram) + " " + Text(mqtt.agentId)},
        {"model", kProgram},
        {"manufacturer", PV28D4N_DEVELOPER},
        {"sw_version", PV28D4N_VERSION},
    };
    // No availability is given: the status topic is the state itself, so "offline" shows as
    // disconnected rather than unavailable. EntityTopics recognises the bridge by the missing
    // list.
    const QJsonObject config{
        {"name", "Status"},
        {"unique_id", bridgeId + "_status"},
        {"default_entity_id", "binary_sensor." + EntityIdText(bridgeId + "_status")},
        {"device", device},
        {"origin", Origin()},
        {"device_class", "connectivity"},
        {"entity_category", "diagnostic"},
        {"state_topic", Text(AgentStatusTopic(mqtt.topicPrefix))},
        {"payload_on", "online"},
        {"payload_off", "offline"},
    };
    return QJsonDocument(config).toJson(QJsonDocument::Compact);
}

std::vector<std::string> OwnDiscoveryFilters(const MqttConfig& mqtt)
{
    // The wildcards also match configs of other programs under the same prefix, so each payload
    // found this way has to go through IsOwnDiscovery.
    return {mqtt.discoveryPrefix + "/sensor/+/+/config", mqtt.discoveryPrefix + "/binary_sensor/+/status/config"};
}

bool IsOwnDiscovery(const MqttConfig& mqtt, const QByteArray& payload)
{
    const QJsonObject config = Parsed(payload).object();
    const QString status = Text(AgentStatusTopic(mqtt.topicPrefix));
    // Configs from before the origin was published name the sensor's model.
    const bool ours = config.value("origin").toObject().value("name").toString() == kProgram
        || config.value("device").toObject().value("model").toString() == "PV28D4N";
    // The name alone does not settle it: an agent with another topic prefix carries the same one,
    // so the status topic is compared too.
    if (!ours)
        return false;
    // This is where the bridge's config matches; a sensor's entity matches through the first entry
    // of its availability below.
    if (config.value("state_topic").toString() == status)
        return true;
    const QJsonArray availability = config.value("availability").toArray();
    return !availability.isEmpty() && availability.first().toObject().value("topic").toString() == status;
}

std::vector<std::string> EntityTopics(const QByteArray& payload)
{
    const QJsonObject config = Parsed(payload).object();
    std::vector<std::string> topics;
    const QJsonArray availability = config.value("availability").toArray();
    if (availability.isEmpty())
        return topics;  // the bridge: its state is the agent's status
    QStringList texts{config.value("state_topic").toString()};
    // Entry 0 is the agent's status, which its other entities depend on too, so the loop starts at
    // 1.
    for (qsizetype i = 1; i < availability.size(); ++i)
        texts.append(availability.at(i).toObject().value("topic").toString());
    for (const QString& topic : texts) {
        if (!topic.isEmpty())
            topics.push_back(topic.toStdString());
    }
    return topics;
}

}  // namespace agent
