// Reading the agent's configuration: whatever the file holds, the reader gives
// either a complete configuration or errors with a place, never both, and a
// configuration it gives keeps the limits it checks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/agent_config.h"

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

void CheckConfig(const agent::AgentConfig& config)
{
    Require(!config.buses.empty());
    for (const auto& bus : config.buses) {
        Require(agent::ParseBusPort(bus.port).Ok());
        Require(!bus.sensors.empty());
        for (const auto& sensor : bus.sensors) {
            Require(sensor.address >= 1 && sensor.address <= 35);
            Require(!sensor.name.empty());
            Require(sensor.intervalMs >= agent::kLowestIntervalMs && sensor.intervalMs <= agent::kHighestIntervalMs);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const agent::ConfigReading reading = agent::ParseAgentConfig(text, "/nonexistent/agent.toml");
    Require(reading.config.has_value() != !reading.errors.empty());
    if (reading.config)
        CheckConfig(*reading.config);
    for (const auto& error : reading.errors)
        Require(!error.message.empty() && error.line >= 0 && error.column >= 0);
    return 0;
}
