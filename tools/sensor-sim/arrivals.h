#pragma once

#include "frame_parser.h"
#include "options.h"

#include <optional>

namespace sim {

// New sensors connected at the factory address one after another, as a
// technician connects them: the first is there from the start, each next one
// comes a set time after the one before has left the factory address.
class Arrivals {
public:
    explicit Arrivals(const Options& options);

    // The number (from 1) of the sensor that arrives at `now`, if one does.
    // `factoryHeld`: a sensor sits at the factory address, so none arrives.
    std::optional<int> due(bool factoryHeld, Clock::time_point now);

private:
    int total_;
    int arrived_ = 0;
    Clock::duration delay_;
    std::optional<Clock::time_point> comesAt_;  // set once the factory address is free
};

}  // namespace sim
