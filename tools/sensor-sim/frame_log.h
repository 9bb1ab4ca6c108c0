#pragma once

#include "frame_parser.h"

#include <string_view>

namespace sim {

// Timestamped lines on stderr: seconds since start, direction, hex bytes, note.
class FrameLog {
public:
    explicit FrameLog(bool enabled);

    void frame(std::string_view direction, const Frame& bytes, std::string_view note = {});
    void note(std::string_view text);

private:
    bool enabled_;
    Clock::time_point start_;
};

}  // namespace sim
