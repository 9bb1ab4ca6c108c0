#pragma once

#include "arrivals.h"
#include "frame_log.h"
#include "frame_parser.h"
#include "options.h"
#include "register_model.h"
#include "responder.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace sim {

// Where a sensor starts and what it starts with.
struct SensorStart {
    int address;
    int valuesAs;  // it starts with the values, and drifts on the stream, of a sensor at this address
    bool ignoresWrites;
};

// One simulated sensor: its registers and the way it answers.
struct SimulatedSensor {
    SimulatedSensor(const SensorStart& start, const Options& options);

    RegisterModel model;
    Responder responder;
    bool silent = false;  // carries requests out but never replies
};

struct BusResponse {
    Response response;    // with the reply as it comes out on the line
    bool silenced = false;  // the sensors that answered keep their replies off the line
};

// The sensors on one line. Each holds an address of its own, except where
// --collide-at puts two at one address: a request to it reaches both, and
// their replies collide on the line.
class SensorBus {
public:
    SensorBus(const Options& options, FrameLog& log);
    SensorBus(const SensorBus&) = delete;
    SensorBus& operator=(const SensorBus&) = delete;

    // `now`: when the request came, which decides whether a new sensor has arrived.
    BusResponse handle(const Frame& request, Clock::time_point now);

private:
    BusResponse answer(const Frame& request);
    BusResponse broadcast(const Frame& request);
    void admit_arrivals(Clock::time_point now);
    void add(const SensorStart& start);
    std::vector<SimulatedSensor*> addressed_by(const Frame& request);
    std::vector<SimulatedSensor*> at(int address);
    std::vector<SimulatedSensor*> at_lowest_address();
    std::vector<SimulatedSensor*> all();
    bool held_by_other_than(const SimulatedSensor& asking, std::uint8_t address) const;

    const Options& options_;
    FrameLog& log_;
    Arrivals arrivals_;
    // In the order they came on the line.
    std::vector<std::unique_ptr<SimulatedSensor>> sensors_;
    // The sensors carrying out the request under way: they move together, so
    // none of them holds an address against the others.
    std::vector<SimulatedSensor*> addressees_;
};

}  // namespace sim
