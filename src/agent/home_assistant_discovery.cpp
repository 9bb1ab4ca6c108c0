#include "agent/home_assistant_discovery.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <array>

#include "agent/sensor_state.h"
#include "model/quantity_outputs.h"

namespace agent {

namespace {

QString Text(const std::string& text)
{
    return QString::fromStdString(text);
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

std::string DiscoveryTopic(const std::string& discoveryPrefix, const std::string& sensorName, int quantity)
{
    return discoveryPrefix + "/sensor/pv28d4n_" + sensorName + "/" + ValueKey(quantity).toStdString() + "/config";
}

QByteArray DiscoveryConfig(const std::string& topicPrefix, const std::string& sensorName, int quantity)
{
    const model::QuantityOutputs& outputs = *model::OutputsOf(quantity);
    const QString key = ValueKey(quantity);
    const QString deviceId = QStringLiteral("pv28d4n_") + Text(sensorName);
    const QJsonObject device{
        {"identifiers", QJsonArray{deviceId}},
        {"name", Text(sensorName)},
        {"model", "PV28D4N"},
    };
    // The entity is available while the agent runs and the sensor answers.
    const QJsonArray availability{
        QJsonObject{{"topic", Text(AgentStatusTopic(topicPrefix))}},
        QJsonObject{{"topic", Text(AvailabilityTopic(topicPrefix, sensorName))}},
    };
    const QJsonObject config{
        {"name", outputs.entityName},
        {"unique_id", deviceId + "_" + key},
        {"object_id", deviceId + "_" + key},
        {"device", device},
        {"device_class", outputs.deviceClass},
        {"state_class", "measurement"},
        {"unit_of_measurement", QString::fromUtf8(outputs.homeAssistantUnit)},
        {"state_topic", Text(StateTopic(topicPrefix, sensorName))},
        {"value_template", QStringLiteral("{{ value_json.%1 }}").arg(key)},
        {"availability", availability},
        {"availability_mode", "all"},
    };
    return QJsonDocument(config).toJson(QJsonDocument::Compact);
}

}  // namespace agent
