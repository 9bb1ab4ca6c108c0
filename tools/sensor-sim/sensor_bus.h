#pragma once

#include "frame_parser.h"
#include "options.h"
#include "register_model.h"
#include "responder.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace sim {

// One simulated sensor: its registers and the way it answers.
struct SimulatedSensor {
    SimulatedSensor(int address, const Options& options);

    RegisterModel model;
    Responder responder;
    bool silent = false;  // carries requests out but never replies
};

struct BusResponse {
    Response response;
    bool silenced = false;  // the sensor that answered keeps its reply off the line
};

// The sensors on one line, each at an address of its own. No two of them
// ever hold one address, so a request reaches one sensor, or all of them
// when broadcast.
class SensorBus {
public:
    explicit SensorBus(const Options& options);
    SensorBus(const SensorBus&) = delete;
    SensorBus& operator=(const SensorBus&) = delete;

    BusResponse handle(const Frame& request);

private:
    SimulatedSensor* addressed_by(const Frame& request);
    SimulatedSensor* at(std::uint8_t address);
    SimulatedSensor* lowest();
    bool held_by_other_than(const SimulatedSensor& asking, std::uint8_t address) const;

    // In the order of the addresses they start at.
    std::vector<std::unique_ptr<SimulatedSensor>> sensors_;
};

}  // namespace sim
