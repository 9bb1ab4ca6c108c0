#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "agent/agent_config.h"
#include "agent/sensor_state.h"

namespace agent {

// The agent's Prometheus metrics, in base units, each sensor's series labelled
// with its name, its address and its bus (the port as configured). The
// metrics are updated from the Qt thread and read by prometheus-cpp's HTTP
// threads; the library makes both safe.
class MetricsExporter {
public:
    explicit MetricsExporter(const std::vector<BusConfig>& buses);
    ~MetricsExporter();
    MetricsExporter(const MetricsExporter&) = delete;
    MetricsExporter& operator=(const MetricsExporter&) = delete;

    // Serves /metrics at HOST:PORT (port 0: any free one). False with `error`
    // set when the address cannot be taken.
    bool Listen(const std::string& listen, std::string* error);
    std::vector<int> ListeningPorts() const;

    // The series of these buses and their sensors instead of the ones before,
    // for a new configuration; the endpoint stays.
    void ReplaceBuses(const std::vector<BusConfig>& buses);

    // One poll of a sensor, by its configured name, and what came of it.
    void CountPoll(const std::string& sensor);
    void RecordReading(const std::string& sensor, const SensorReading& reading, std::chrono::microseconds latency);
    void CountTimeout(const std::string& sensor);
    void CountBadReply(const std::string& sensor);  // CRC, address or length
    void CountExceptionReply(const std::string& sensor);
    void SetUp(const std::string& sensor, bool answering);

    // Share of the bus's line time in use, 0 to 1.
    void SetBusBusyRatio(const std::string& bus, double ratio);

private:
    struct Families;
    struct SensorSeries;
    SensorSeries* Series(const std::string& sensor);

    std::unique_ptr<Families> families_;
};

}  // namespace agent
