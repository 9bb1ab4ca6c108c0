#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

namespace master {

// How long the master waits on a bus at a given rate.
struct BusTiming {
    int baud = 9600;
    // What a device may take to answer, on top of the bytes' line time.
    std::chrono::milliseconds margin{100};
    // A fixed wait for each reply instead of the line time plus the margin.
    std::optional<std::chrono::milliseconds> timeout;
    // Tries after the first when no reply or a damaged one comes.
    int retries = 2;
};

// The timing for requests tried only once, by a user of the master that asks
// again on its own (a search, a walk over the bus).
BusTiming SingleTryTiming(int baud, std::chrono::milliseconds margin);

// The quiet time that ends a frame: 3.5 characters, and at least 1.75 ms
// above 19200 baud, where the character time no longer leaves the devices
// time to see the gap.
std::chrono::microseconds InterFrameSilence(int baud);

// The wait for the reply to a request: the line time of the request and of
// the reply at the rate, plus the margin; or the fixed time-out.
std::chrono::milliseconds ReplyTimeout(const BusTiming& timing, std::size_t requestBytes, std::size_t replyBytes);

}  // namespace master
