#pragma once

#include "frame_parser.h"

#include <vector>

namespace sim {

// What replies sent at the same moment by several sensors put on one RS-485
// line. A driver pulling the line to 0 wins over one leaving it at 1, and the
// idle line is 1, so each byte comes out as the bitwise AND of the bytes sent
// at that moment, and past the end of a shorter frame the longer one comes
// through alone. Two equal frames give that frame unchanged.
Frame collide(const std::vector<Frame>& replies);

}  // namespace sim
