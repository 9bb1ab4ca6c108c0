#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent/agent_config.h"
#include "agent/bus_poller.h"
#include "agent/gateway_server.h"
#include "agent/metrics_exporter.h"
#include "agent/mqtt_publisher.h"
#include "agent/sensor_csv_files.h"

namespace agent {

// What runs for one configuration: a poller per bus, and the outputs its
// results go to (MQTT, metrics and CSV files, each when configured).
class AgentService : public QObject {
    Q_OBJECT
public:
    explicit AgentService(QObject* parent = nullptr);
    ~AgentService() override;

    // Starts with a configuration, or takes a new one in place of the
    // running one: a bus on the same port, at the same rate, time-out and
    // retries keeps running with its line open, with the sensors it has now;
    // a sensor that stays goes on in its CSV file. Other buses start anew. When the CSV files or the metrics
    // endpoint cannot be set up (the address is taken, say) `error` says why
    // and the running configuration stays as it was. The MQTT connection
    // stays when its section did not change; a changed one is closed and
    // opened anew. A gateway face that cannot listen fails the start; on a
    // reload the rest is applied, the other faces serve, and it returns true
    // with `error` saying which face is missing (the reload counts as failed).
    bool Apply(const AgentConfig& config, std::string* error);

    // A file refused on reload: the metrics say so.
    void NoteRefusedConfig();

    // Says "offline" for the agent and its sensors, within about half a
    // second, and stops polling.
    void Stop();

    // False, with the reason, when a part that has to run has died.
    bool Healthy(std::string* why) const;
    // "3 buses, 40 sensors, MQTT connected", for systemd's status line.
    std::string Summary() const;

private:
    // Starts a poller for each bus, or keeps the running one on its line.
    void StartBuses(const std::vector<BusConfig>& buses, std::vector<std::unique_ptr<BusPoller>> running);
    void Connect(BusPoller& poller);
    // Keeps the gateways whose bus and section stay; the others close.
    void KeepGateways(const AgentConfig& config, const std::vector<std::unique_ptr<BusPoller>>& keptBuses);
    // Serves each bus's gateway that is not served yet.
    bool StartGateways(std::string* error);
    void Connect(GatewayServer& server, const std::string& port);
    void QueueState(const std::string& sensorName, const QByteArray& json);
    void PublishQueuedStates();
    void UpdateMqttMetrics();

    AgentConfig config_;
    bool applied_ = false;
    std::unique_ptr<MqttPublisher> mqtt_;
    std::unique_ptr<MetricsExporter> metrics_;
    std::unique_ptr<SensorCsvFiles> csv_;
    // States polled since the last batch went to MQTT, in order.
    std::vector<std::pair<std::string, QByteArray>> queuedStates_;
    QTimer stateBatch_;
    QTimer mqttMetrics_;
    std::uint64_t failedPublishesSeen_ = 0;
    // Pollers go before the outputs they feed.
    std::vector<std::unique_ptr<BusPoller>> buses_;
    // Gateways go before the pollers they share.
    struct Gateway {
        const BusPoller* bus;
        std::unique_ptr<GatewayServer> server;
    };
    std::vector<Gateway> gateways_;
};

}  // namespace agent
