#include "agent/mqtt_publisher.h"

#include <QLoggingCategory>
#include <mosquitto.h>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>
#include <unistd.h>

#include "agent/home_assistant_discovery.h"
#include "agent/sensor_state.h"

Q_LOGGING_CATEGORY(lcMqtt, "pv28d4n.agent.mqtt")

namespace agent {

namespace {

// Everything goes at QoS 0: what the broker should hold is published again on
// every connect, and a QoS 1 message the library resent after a reconnect
// could land after the newer one and replace it. Only the last "offline" is
// sent at QoS 1, to know when the broker has it.
constexpr int kQos = 0;
constexpr int kAcknowledgedQos = 1;
constexpr int kKeepAliveSeconds = 30;
constexpr std::chrono::milliseconds kLongestStopWait(500);
constexpr char kOnline[] = "online";
constexpr char kOffline[] = "offline";

// libmosquitto is set up once a process; a static object does it before main
// and undoes it after.
struct MosquittoLibrary {
    MosquittoLibrary() { mosquitto_lib_init(); }
    ~MosquittoLibrary() { mosquitto_lib_cleanup(); }
};
const MosquittoLibrary library;

// Unique among clients, or the broker drops the older connection: a reload
// that changes [mqtt] has a new client in the same process.
std::string ClientId()
{
    static std::atomic<int> clients{0};
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return "pv28d4n-agent-" + std::string(host) + "-" + std::to_string(::getpid()) + "-" + std::to_string(++clients);
}

QByteArray Payload(const char* text)
{
    return QByteArray(text);
}

// The errors after which libmosquitto's network loop returns, ending its
// thread, instead of connecting again.
bool EndsNetworkLoop(int result)
{
    switch (result) {
    case MOSQ_ERR_NOMEM:
    case MOSQ_ERR_PROTOCOL:
    case MOSQ_ERR_INVAL:
    case MOSQ_ERR_NOT_FOUND:
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_PAYLOAD_SIZE:
    case MOSQ_ERR_NOT_SUPPORTED:
    case MOSQ_ERR_AUTH:
    case MOSQ_ERR_ACL_DENIED:
    case MOSQ_ERR_UNKNOWN:
    case MOSQ_ERR_EAI:
    case MOSQ_ERR_PROXY:
        return true;
    default:
        return false;
    }
}

std::string Failure(const char* what, int result)
{
    return std::string(what) + ": " + mosquitto_strerror(result);
}

}  // namespace

MqttPublisher::MqttPublisher(MqttConfig config, std::vector<SensorConfig> sensors, MqttReconnectDelay delay)
    : config_(std::move(config)), sensors_(std::move(sensors)), delay_(delay)
{
}

MqttPublisher::~MqttPublisher()
{
    Stop(kLongestStopWait);
}

bool MqttPublisher::Start(std::string* error)
{
    client_ = mosquitto_new(ClientId().c_str(), true, this);
    if (!client_) {
        *error = "cannot create an MQTT client";
        return false;
    }
    mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(client_, &MqttPublisher::OnConnect);
    mosquitto_disconnect_callback_set(client_, &MqttPublisher::OnDisconnect);
    mosquitto_publish_callback_set(client_, &MqttPublisher::OnPublish);
    mosquitto_message_callback_set(client_, &MqttPublisher::OnMessage);
    mosquitto_reconnect_delay_set(client_, delay_.firstSeconds, delay_.longestSeconds, true);

    const std::string statusTopic = AgentStatusTopic(config_.topicPrefix);
    int result = mosquitto_will_set(client_, statusTopic.c_str(), int(sizeof kOffline - 1), kOffline, kAcknowledgedQos, true);
    if (result == MOSQ_ERR_SUCCESS && !config_.username.empty())
        result = mosquitto_username_pw_set(client_, config_.username.c_str(), config_.password.empty() ? nullptr : config_.password.c_str());
    if (result != MOSQ_ERR_SUCCESS) {
        *error = Failure("MQTT client set-up", result);
        return false;
    }
    if (!config_.caFile.empty()) {
        result = mosquitto_tls_set(client_, config_.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
        if (result != MOSQ_ERR_SUCCESS) {
            *error = Failure(("MQTT TLS with " + config_.caFile).c_str(), result);
            return false;
        }
    }

    // A broker that is not there yet is not an error: the network thread
    // keeps trying.
    result = mosquitto_connect_async(client_, config_.host.c_str(), config_.port, kKeepAliveSeconds);
    if (result != MOSQ_ERR_SUCCESS) {
        const int error = errno;
        qCWarning(lcMqtt, "MQTT broker %s:%d: %s; trying again", config_.host.c_str(), config_.port,
                  result == MOSQ_ERR_ERRNO ? strerror(error) : mosquitto_strerror(result));
    }
    result = mosquitto_loop_start(client_);
    if (result != MOSQ_ERR_SUCCESS) {
        *error = Failure("MQTT network thread", result);
        return false;
    }
    loopRunning_ = true;
    firstConnection_ = std::thread(&MqttPublisher::RetryFirstConnection, this);
    return true;
}

void MqttPublisher::RetryFirstConnection()
{
    std::unique_lock lock(mutex_);
    for (unsigned attempt = 1;; ++attempt) {
        const unsigned seconds = std::min(delay_.firstSeconds * attempt * attempt, delay_.longestSeconds);
        if (stateChanged_.wait_for(lock, std::chrono::seconds(seconds), [this] { return stopping_ || everConnected_; }))
            return;
        lock.unlock();
        mosquitto_reconnect_async(client_);
        lock.lock();
    }
}

void MqttPublisher::Stop(std::chrono::milliseconds wait)
{
    if (!client_)
        return;
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        // A clean disconnect does not set off the will: the status is said here.
        if (connected_) {
            for (const SensorConfig& sensor : sensors_)
                PublishLocked(AvailabilityTopic(config_.topicPrefix, sensor.name), Payload(kOffline), kQos);
            // Sent after the sensors' on the same connection: once the broker
            // has this one, it has those.
            int messageId = 0;
            PublishLocked(AgentStatusTopic(config_.topicPrefix), Payload(kOffline), kAcknowledgedQos, &messageId);
            awaitedMessage_ = messageId;
            published_.wait_for(lock, wait, [this] { return !awaitedMessage_ || !connected_; });
        }
    }
    stateChanged_.notify_all();
    if (firstConnection_.joinable())
        firstConnection_.join();
    mosquitto_disconnect(client_);
    if (loopRunning_)
        mosquitto_loop_stop(client_, false);
    loopRunning_ = false;
    mosquitto_destroy(client_);
    client_ = nullptr;
}

void MqttPublisher::PublishState(const std::string& sensorName, const QByteArray& json)
{
    std::lock_guard lock(mutex_);
    lastState_[sensorName] = json;
    if (connected_ && !stopping_)
        PublishLocked(StateTopic(config_.topicPrefix, sensorName), json, kQos);
}

void MqttPublisher::SetAvailable(const std::string& sensorName, bool available)
{
    std::lock_guard lock(mutex_);
    const auto [known, inserted] = available_.try_emplace(sensorName, available);
    if (!inserted && known->second == available)
        return;
    known->second = available;
    if (connected_ && !stopping_)
        PublishLocked(AvailabilityTopic(config_.topicPrefix, sensorName), Payload(available ? kOnline : kOffline), kQos);
}

void MqttPublisher::ReplaceSensors(std::vector<SensorConfig> sensors)
{
    std::lock_guard lock(mutex_);
    const std::vector<SensorConfig> before = std::exchange(sensors_, std::move(sensors));
    for (const SensorConfig& sensor : before) {
        if (!HasSensorLocked(sensor.name))
            RemoveSensorLocked(sensor.name);
    }
    if (connected_ && !stopping_)
        PublishEverythingLocked();
}

bool MqttPublisher::HasSensorLocked(const std::string& name) const
{
    return std::any_of(sensors_.begin(), sensors_.end(), [&name](const SensorConfig& sensor) { return sensor.name == name; });
}

// An empty retained message removes what the broker kept on a topic; on a
// discovery topic it removes the entity from Home Assistant.
void MqttPublisher::RemoveSensorLocked(const std::string& name)
{
    available_.erase(name);
    lastState_.erase(name);
    if (!connected_ || stopping_)
        return;
    for (int quantity = 0; quantity < kPublishedValueCount; ++quantity)
        PublishLocked(DiscoveryTopic(config_, name, quantity), {}, kQos);
    PublishLocked(StateTopic(config_.topicPrefix, name), {}, kQos);
    PublishLocked(AvailabilityTopic(config_.topicPrefix, name), {}, kQos);
}

bool MqttPublisher::NetworkThreadRunning(std::string* why) const
{
    std::lock_guard lock(mutex_);
    if (why)
        *why = networkThreadEnd_;
    return networkThreadEnd_.empty();
}

std::uint64_t MqttPublisher::FailedPublishes() const
{
    std::lock_guard lock(mutex_);
    return failedPublishes_;
}

bool MqttPublisher::Connected() const
{
    std::lock_guard lock(mutex_);
    return connected_;
}

void MqttPublisher::PublishLocked(const std::string& topic, const QByteArray& payload, int qos, int* messageId)
{
    const int result = mosquitto_publish(client_, messageId, topic.c_str(), int(payload.size()), payload.constData(), qos, true);
    if (result != MOSQ_ERR_SUCCESS) {
        ++failedPublishes_;
        qCWarning(lcMqtt, "MQTT publish to %s: %s", topic.c_str(), mosquitto_strerror(result));
    }
}

void MqttPublisher::PublishEverythingLocked()
{
    ownTopics_ = {AgentStatusTopic(config_.topicPrefix), BridgeDiscoveryTopic(config_)};
    for (const SensorConfig& sensor : sensors_) {
        ownTopics_.insert(StateTopic(config_.topicPrefix, sensor.name));
        ownTopics_.insert(AvailabilityTopic(config_.topicPrefix, sensor.name));
        for (int quantity = 0; quantity < kPublishedValueCount; ++quantity)
            ownTopics_.insert(DiscoveryTopic(config_, sensor.name, quantity));
    }
    PublishLocked(AgentStatusTopic(config_.topicPrefix), Payload(kOnline), kQos);
    PublishLocked(BridgeDiscoveryTopic(config_), BridgeDiscoveryConfig(config_), kQos);
    for (const SensorConfig& sensor : sensors_) {
        const std::string& name = sensor.name;
        for (int quantity = 0; quantity < kPublishedValueCount; ++quantity)
            PublishLocked(DiscoveryTopic(config_, name, quantity), DiscoveryConfig(config_, sensor, quantity), kQos);
        // Until its first poll says otherwise, a sensor is not known to answer.
        const auto available = available_.find(name);
        const bool online = available != available_.end() && available->second;
        PublishLocked(AvailabilityTopic(config_.topicPrefix, name), Payload(online ? kOnline : kOffline), kQos);
        const auto state = lastState_.find(name);
        if (state != lastState_.end())
            PublishLocked(StateTopic(config_.topicPrefix, name), state->second, kQos);
    }
}

bool MqttPublisher::PublishesLocked(const std::string& topic) const
{
    return ownTopics_.count(topic) > 0;
}

// What the broker kept from before this connection: a discovery config of
// ours that the configuration no longer has (a sensor removed or renamed
// while the agent was not running, or under another agent_id) is removed with
// its state and availability. One of another agent's on a topic of ours is
// reported: the two agents need agent_id apart.
void MqttPublisher::TakeRetainedDiscoveryLocked(const std::string& topic, const QByteArray& payload)
{
    const bool ours = IsOwnDiscovery(config_, payload);
    if (PublishesLocked(topic)) {
        if (!ours && std::find(foreignDiscoveryTold_.begin(), foreignDiscoveryTold_.end(), topic) == foreignDiscoveryTold_.end()) {
            foreignDiscoveryTold_.push_back(topic);
            qCWarning(lcMqtt, "another agent publishes Home Assistant discovery on %s too: give each agent its own agent_id in [mqtt]", topic.c_str());
        }
        return;
    }
    if (!ours)
        return;
    qCInfo(lcMqtt, "removing %s: no such sensor in the configuration", topic.c_str());
    PublishLocked(topic, {}, kQos);
    for (const std::string& entityTopic : EntityTopics(payload)) {
        if (!PublishesLocked(entityTopic))
            PublishLocked(entityTopic, {}, kQos);
    }
}

void MqttPublisher::OnConnect(mosquitto*, void* self, int result)
{
    auto* publisher = static_cast<MqttPublisher*>(self);
    if (result != 0) {
        // Refused (bad credentials, say): the library tries again after its delay.
        qCWarning(lcMqtt, "MQTT broker %s:%d refused the connection: %s", publisher->config_.host.c_str(), publisher->config_.port,
                  mosquitto_connack_string(result));
        return;
    }
    qCInfo(lcMqtt, "MQTT connected to %s:%d", publisher->config_.host.c_str(), publisher->config_.port);
    std::lock_guard lock(publisher->mutex_);
    publisher->connected_ = true;
    publisher->everConnected_ = true;
    publisher->stateChanged_.notify_all();
    if (publisher->stopping_)
        return;
    // Before the publishes: the retained configs that come back are what the
    // broker held until now, and ours come back live after them.
    for (const std::string& filter : OwnDiscoveryFilters(publisher->config_)) {
        const int subscribed = mosquitto_subscribe(publisher->client_, nullptr, filter.c_str(), kQos);
        if (subscribed != MOSQ_ERR_SUCCESS)
            qCWarning(lcMqtt, "MQTT subscribe to %s: %s", filter.c_str(), mosquitto_strerror(subscribed));
    }
    publisher->PublishEverythingLocked();
}

void MqttPublisher::OnMessage(mosquitto*, void* self, const mosquitto_message* message)
{
    // Only what the broker kept counts; our own publishes come back live.
    if (!message->retain || message->payloadlen <= 0)
        return;
    auto* publisher = static_cast<MqttPublisher*>(self);
    std::lock_guard lock(publisher->mutex_);
    if (!publisher->connected_ || publisher->stopping_)
        return;
    publisher->TakeRetainedDiscoveryLocked(message->topic, QByteArray(static_cast<const char*>(message->payload), message->payloadlen));
}

void MqttPublisher::OnDisconnect(mosquitto*, void* self, int result)
{
    auto* publisher = static_cast<MqttPublisher*>(self);
    bool everConnected = false;
    {
        std::lock_guard lock(publisher->mutex_);
        publisher->connected_ = false;
        everConnected = publisher->everConnected_;
        if (publisher->stopping_) {
            publisher->published_.notify_all();
            return;
        }
        if (EndsNetworkLoop(result)) {
            publisher->networkThreadEnd_ = mosquitto_strerror(result);
            qCCritical(lcMqtt, "MQTT connection to %s:%d ended (%s); libmosquitto does not connect again after this", publisher->config_.host.c_str(),
                       publisher->config_.port, mosquitto_strerror(result));
            return;
        }
    }
    if (!everConnected)
        qCWarning(lcMqtt, "MQTT broker %s:%d cannot be reached (%s); trying again", publisher->config_.host.c_str(), publisher->config_.port,
                  mosquitto_strerror(result));
    else
        qCWarning(lcMqtt, "MQTT connection to %s:%d lost (%s); reconnecting", publisher->config_.host.c_str(), publisher->config_.port,
                  mosquitto_strerror(result));
}

void MqttPublisher::OnPublish(mosquitto*, void* self, int messageId)
{
    auto* publisher = static_cast<MqttPublisher*>(self);
    std::lock_guard lock(publisher->mutex_);
    if (publisher->awaitedMessage_ == messageId) {
        publisher->awaitedMessage_.reset();
        publisher->published_.notify_all();
    }
}

}  // namespace agent
