#pragma once

#include "frame_parser.h"
#include "options.h"
#include "seeded_random.h"

#include <chrono>
#include <vector>

namespace sim {

// What goes on the line for one reply: parts sent with `gap` between them.
struct Transmission {
    std::vector<Frame> parts;  // empty: nothing is sent
    std::chrono::milliseconds gap{0};
    bool dropped = false;      // left out by --silent, --silent-address or --drop
};

// Turns a correct reply into what the configured faults put on the line.
class FaultModes {
public:
    explicit FaultModes(const Options& options);

    // `silenced`: the sensor that answered never replies.
    Transmission shape(Frame reply, bool silenced);
    // The --flood bytes: empty when off or already sent.
    Frame take_flood();

private:
    Options options_;
    SeededRandom dropRandom_;
    SeededRandom garbageRandom_;
    bool flooded_ = false;
};

}  // namespace sim
