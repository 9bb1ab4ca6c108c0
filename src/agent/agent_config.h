#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "link/line_address.h"

namespace agent {

struct MqttConfig {
    std::string host = "127.0.0.1";
    int port = 1883;
    std::string username;
    std::string passwordFile;
    std::string password;  // read from passwordFile; never printed
    std::string caFile;
    std::string topicPrefix = "pv28d4n";
    std::string discoveryPrefix = "homeassistant";
    // Set apart this agent's Home Assistant devices from another agent's on
    // the same broker; empty: the ids of a single agent.
    std::string agentId;

    bool operator==(const MqttConfig&) const = default;
};

struct MetricsConfig {
    std::string listen;  // HOST:PORT as written

    bool operator==(const MetricsConfig&) const = default;
};

// A CSV file per sensor in the recording's format, in this folder.
struct CsvConfig {
    std::string folder;

    bool operator==(const CsvConfig&) const = default;
};

struct SensorConfig {
    int address = 0;
    std::string name;
    int intervalMs = 1000;

    bool operator==(const SensorConfig&) const = default;
};

// A bus shared with outside clients. The faces are HOST:PORT as written;
// empty: that face is not served. `allow` holds networks as written
// (gateway/access_list.h), this computer only when the file gives none.
struct GatewayConfig {
    std::string rtuOverTcp;
    std::string modbusTcp;
    bool allowWrites = false;
    std::vector<std::string> allow;
    // With allowWrites: the networks that may write (none: every client of
    // `allow`), the addresses that may be written (none: all), and whether
    // an address change may pass.
    std::optional<std::vector<std::string>> writeClients;
    std::optional<std::set<int>> writeUnits;
    bool addressChanges = false;
    // A read inside a sensor's polled block is answered from a poll younger
    // than this; 0: never.
    int cacheMs = 0;
    // A client with nothing on the bus that sends no request for this long
    // is closed; 0: never.
    int idleTimeoutS = 60;

    bool operator==(const GatewayConfig&) const = default;
};

struct BusConfig {
    std::string name;  // optional: metrics label the bus with it
    std::string port;  // as written: metrics label it so without a name
    // Where the bus is reached. A COM entry is looked up each time the line is
    // opened, as the window does; otherwise the line address holds.
    std::optional<int> comNumber;
    seriallink::LineAddress lineAddress;
    int baud = 9600;
    std::optional<int> timeoutMs;  // none: the line time of the exchange decides
    int retries = 2;
    std::vector<SensorConfig> sensors;
    std::optional<GatewayConfig> gateway;
};

// Whether two buses poll the same sensors the same way on the same port, so
// that a reload may keep the one running; the name only labels metrics.
bool SamePolling(const BusConfig& a, const BusConfig& b);
// Whether two buses are on the same line, opened and timed the same way.
bool SameLine(const BusConfig& a, const BusConfig& b);

struct AgentConfig {
    std::optional<MqttConfig> mqtt;
    std::optional<MetricsConfig> metrics;
    std::optional<CsvConfig> csv;
    std::vector<BusConfig> buses;
};

struct ConfigError {
    std::string file;
    int line = 0;  // 0: the file as a whole
    int column = 0;
    std::string message;

    // FILE:LINE:COLUMN: message
    std::string Text() const;
};

// Either a complete configuration or every error found, never both; and
// what may not work yet but is no error (a port whose adapter is not plugged
// in now), with either.
struct ConfigReading {
    std::optional<AgentConfig> config;
    std::vector<ConfigError> errors;
    std::vector<ConfigError> warnings;
};

ConfigReading ReadAgentConfigFile(const std::string& path);

// Whether the text names a port a bus can be on: a device path (/dev/ttyUSB0,
// /dev/serial/by-id/...), COMn or tcp://HOST:PORT. The reason when it does not.
struct BusPortParse {
    std::optional<int> comNumber;
    std::optional<seriallink::LineAddress> lineAddress;
    std::string error;
    bool Ok() const { return error.empty(); }
};
BusPortParse ParseBusPort(std::string_view text);

// IPv4:PORT, [IPv6]:PORT or NAME:PORT with port 1-65535, or 0 where
// `anyPort` allows it; the host without brackets. Nothing when it is not.
struct ListenAddress {
    std::string host;
    int port = 0;
};
std::optional<ListenAddress> ParseListenAddress(std::string_view text, bool anyPort = false);

// `file` names the text in the errors; relative paths in it (password_file,
// ca_file) are taken from the folder that holds it.
ConfigReading ParseAgentConfig(std::string_view text, const std::string& file);

constexpr int kLowestIntervalMs = 10;
constexpr int kHighestIntervalMs = 24 * 60 * 60 * 1000;

}  // namespace agent
