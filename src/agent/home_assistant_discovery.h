#pragma once

#include <QByteArray>
#include <string>

namespace agent {

// MQTT topics under the configured prefixes.
std::string AgentStatusTopic(const std::string& topicPrefix);
std::string StateTopic(const std::string& topicPrefix, const std::string& sensorName);
std::string AvailabilityTopic(const std::string& topicPrefix, const std::string& sensorName);

// Home Assistant's MQTT discovery: one retained config message per quantity
// (0..4: temperature, humidity, illuminance, co2, pressure).
std::string DiscoveryTopic(const std::string& discoveryPrefix, const std::string& sensorName, int quantity);
QByteArray DiscoveryConfig(const std::string& topicPrefix, const std::string& sensorName, int quantity);

}  // namespace agent
