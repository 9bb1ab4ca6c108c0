/*
 * Hands out the numbers from 1 to the configured total, holding each one after the first back
 * until the factory address has stayed free for the delay.
 */
#include "arrivals.h"

namespace sim {

Arrivals::Arrivals(const Options& options)
    : total_(options.arrivals), delay_(std::chrono::milliseconds(options.arrivalDelayMs))
{
}

std::optional<int> Arrivals::due(bool factoryHeld, Clock::time_point now)
{
    if (arrived_ >= total_)
        return std::nullopt;
    // Clearing the pending time makes the delay start afresh once the address is free again.
    if (factoryHeld) {
        comesAt_.reset();
        return std::nullopt;
    }
    if (arrived_ > 0) {
        if (!comesAt_)
            comesAt_ = now + delay_;
        if (now < *comesAt_)
            return std::nullopt;
    }
    comesAt_.reset();
    return ++arrived_;
}

}  // namespace sim
