#pragma once

#include <QByteArray>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_config.h"

struct mosquitto;
struct mosquitto_message;

namespace agent {

// How long the network thread waits before it tries the broker again: the
// first wait, growing with the square of the attempts up to the longest.
struct MqttReconnectDelay {
    unsigned firstSeconds = 1;
    unsigned longestSeconds = 60;
};

// The agent's MQTT side on libmosquitto. The library's network thread
// connects, reconnects with a growing delay and calls back; everything here
// is reached through the library's thread-safe calls and one mutex, so the
// Qt thread can publish at any time.
//
// What the broker should hold (agent status, discovery, each sensor's
// availability and last state) is kept here and published again on every
// connect: a broker that restarted without its store gets it all back.
class MqttPublisher {
public:
    MqttPublisher(MqttConfig config, std::vector<SensorConfig> sensors, MqttReconnectDelay delay = {});
    ~MqttPublisher();
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // Starts the network thread; the first connection may come later. False
    // with `error` set when the client cannot be set up (TLS files, memory).
    bool Start(std::string* error);

    // Publishes "offline" as every sensor's availability and the agent's
    // status, waits up to `wait` for the broker to take it, and disconnects.
    // The destructor stops with a short wait.
    void Stop(std::chrono::milliseconds wait);

    // The sensors of a new configuration: a sensor that is gone leaves the
    // broker (its discovery, state and availability are removed) and is
    // forgotten; discovery is published for the new ones.
    void ReplaceSensors(std::vector<SensorConfig> sensors);

    void PublishState(const std::string& sensorName, const QByteArray& json);
    void SetAvailable(const std::string& sensorName, bool available);

    bool Connected() const;
    // Publishes the library refused while connected (a full queue, a
    // connection that just broke), since the start.
    std::uint64_t FailedPublishes() const;

    // False once libmosquitto's network thread has ended on an error it does
    // not come back from (out of memory, a protocol or TLS error): nothing
    // would be published any more. `why` says which.
    bool NetworkThreadRunning(std::string* why = nullptr) const;

private:
    static void OnConnect(mosquitto* client, void* self, int result);
    static void OnDisconnect(mosquitto* client, void* self, int result);
    static void OnPublish(mosquitto* client, void* self, int messageId);
    static void OnMessage(mosquitto* client, void* self, const mosquitto_message* message);

    void RetryFirstConnection();
    void PublishLocked(const std::string& topic, const QByteArray& payload, int qos, int* messageId = nullptr);
    void PublishEverythingLocked();
    void RemoveSensorLocked(const std::string& name);
    void TakeRetainedDiscoveryLocked(const std::string& topic, const QByteArray& payload);
    bool PublishesLocked(const std::string& topic) const;
    bool HasSensorLocked(const std::string& name) const;

    MqttConfig config_;
    std::vector<SensorConfig> sensors_;
    MqttReconnectDelay delay_;
    mosquitto* client_ = nullptr;
    bool loopRunning_ = false;

    // Until the first connection, libmosquitto does not try again by itself
    // after a failed attempt: this thread does.
    std::thread firstConnection_;

    mutable std::mutex mutex_;
    std::condition_variable published_;
    std::condition_variable stateChanged_;
    bool connected_ = false;
    bool everConnected_ = false;
    bool stopping_ = false;
    std::string networkThreadEnd_;
    std::uint64_t failedPublishes_ = 0;
    std::optional<int> awaitedMessage_;
    std::map<std::string, QByteArray> lastState_;
    std::map<std::string, bool> available_;
    // Every topic the sensors of now are published on, as of the last
    // publish of everything.
    std::set<std::string> ownTopics_;
    // Discovery topics where another agent was found, each said once.
    std::vector<std::string> foreignDiscoveryTold_;
};

}  // namespace agent
