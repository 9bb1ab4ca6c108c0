#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/agent_config.h"
#include "agent/sensor_state.h"

namespace agent {

// The label a bus's series carry: its name where the configuration gives
// one, its port as configured otherwise.
std::string BusLabel(const BusConfig& bus);

// The agent's Prometheus metrics, in base units, each sensor's series labelled
// with its name, its address and its bus; and the process_* metrics of the
// agent. Nothing else is served. The metrics are updated from the Qt thread
// and read by the HTTP server's thread; prometheus-cpp makes both safe.
//
// Buses are named by their port as configured, sensors by their name.
class MetricsExporter {
public:
    explicit MetricsExporter(const std::vector<BusConfig>& buses);
    ~MetricsExporter();
    MetricsExporter(const MetricsExporter&) = delete;
    MetricsExporter& operator=(const MetricsExporter&) = delete;

    // Serves /metrics at HOST:PORT (port 0: any free one), in place of the
    // address before once the new one is taken. False with `error` set when
    // it cannot be; the address before then stays.
    bool Listen(const std::string& listen, std::string* error);
    std::vector<int> ListeningPorts() const;

    // The series of these buses and their sensors instead of the ones before,
    // for a new configuration. A sensor whose name, address and bus label
    // stay keeps its series, counters included; the endpoint stays.
    void ReplaceBuses(const std::vector<BusConfig>& buses);

    // One poll of a sensor, by its configured name, and what came of it.
    void CountPoll(const std::string& sensor);
    void RecordReading(const std::string& sensor, const SensorReading& reading, std::chrono::microseconds latency);
    void CountTimeout(const std::string& sensor);
    void CountBadReply(const std::string& sensor);  // CRC, address or length
    void CountExceptionReply(const std::string& sensor);
    void CountRetries(const std::string& sensor, int retries);
    // A sensor that does not answer has no value series until it answers again.
    void SetUp(const std::string& sensor, bool answering);

    // Share of the bus's line time in use, 0 to 1.
    void SetBusBusyRatio(const std::string& port, double ratio);
    void SetBusLineUp(const std::string& port, bool up);
    void CountBusReconnect(const std::string& port);

    // A bus's gateway, by the bus's port and the face's name ("rtu_over_tcp",
    // "modbus_tcp"): requests taken from clients, replies from the bus passed
    // back, requests the bus did not answer, reads answered from the last
    // poll, requests or connections the gateway refused (by reason), clients
    // connected, and whether the face listens. The series of the faces the
    // configuration names start at 0.
    enum class GatewayCount { Request, Reply, Timeout, CachedReply };
    void CountGateway(const std::string& port, const std::string& face, GatewayCount what);
    void CountGatewayRefusal(const std::string& port, const std::string& face, const std::string& reason);
    void SetGatewayClients(const std::string& port, const std::string& face, int clients);
    void SetGatewayUp(const std::string& port, const std::string& face, bool listening);

    // Only with [mqtt]: whether the broker is connected, and publishes that
    // could not be handed to it since the last call.
    void SetMqtt(bool connected, std::uint64_t newFailedPublishes);
    void ForgetMqtt();

    // The outcome of the last reading of the configuration (the start, or a
    // reload), and when it was.
    void SetConfigReload(bool success, std::chrono::system_clock::time_point when);

private:
    struct Families;
    struct SensorSeries;
    struct BusSeries;
    struct GatewaySeries;
    SensorSeries* Series(const std::string& sensor);
    BusSeries* Bus(const std::string& port);
    GatewaySeries* Gateway(const std::string& port, const std::string& face);
    std::string Text() const;

    std::unique_ptr<Families> families_;
};

}  // namespace agent
