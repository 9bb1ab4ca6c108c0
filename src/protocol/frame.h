#pragma once

#include <array>
#include <cstdint>

#include "crc16.h"

namespace protocol {

// Request frame: address, function code, register high/low, value or count
// high/low, then the CRC low-order byte and high-order byte.
using Frame = std::array<std::uint8_t, 8>;
using Body = std::array<std::uint8_t, 6>;

// A new frame from its six body bytes, closed with the CRC over bytes 0..5.
Frame AssembleFrame(const Body& body);

// Length of a standard read reply for the count in body byte 5:
// address, function code, byte count, two bytes per register, two CRC bytes.
inline int ReadReplyLength(std::uint8_t registerCount)
{
    return 2 * registerCount + 5;
}

}  // namespace protocol
