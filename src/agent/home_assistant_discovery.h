#pragma once

#include <QByteArray>
#include <string>
#include <vector>

#include "agent/agent_config.h"

namespace agent {

// MQTT topics under the configured prefixes.
std::string AgentStatusTopic(const std::string& topicPrefix);
std::string StateTopic(const std::string& topicPrefix, const std::string& sensorName);
std::string AvailabilityTopic(const std::string& topicPrefix, const std::string& sensorName);

// Home Assistant's MQTT discovery: one retained config message per quantity
// (0..4: temperature, humidity, illuminance, co2, pressure) of each sensor,
// and one for the agent itself, the bridge its sensors' devices hang from.
//
// A sensor's device is pv28d4n_<name>, as it has always been, so the
// entities of an installation keep their ids; with agent_id set it is
// pv28d4n_<agent_id>_<name>, for a second agent on the same broker.
std::string SensorDeviceId(const MqttConfig& mqtt, const std::string& sensorName);
std::string DiscoveryTopic(const MqttConfig& mqtt, const std::string& sensorName, int quantity);
QByteArray DiscoveryConfig(const MqttConfig& mqtt, const SensorConfig& sensor, int quantity);
std::string BridgeDiscoveryTopic(const MqttConfig& mqtt);
QByteArray BridgeDiscoveryConfig(const MqttConfig& mqtt);

// Seconds without a state after which Home Assistant shows a sensor's values
// as unavailable: three polls and half a minute, so that the values go even
// when the agent dies without its last will reaching the broker.
int ExpireAfterSeconds(int intervalMs);

// Filters that cover every discovery config this agent can have published.
std::vector<std::string> OwnDiscoveryFilters(const MqttConfig& mqtt);

// A discovery config this agent published (under any of its agent ids or
// sensor names): the entity depends on this agent's status topic.
bool IsOwnDiscovery(const MqttConfig& mqtt, const QByteArray& payload);
// The retained topics of the entity the config describes, apart from the
// agent's status: its state and its availability.
std::vector<std::string> EntityTopics(const QByteArray& payload);

}  // namespace agent
