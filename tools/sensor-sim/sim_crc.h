#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

// CRC-16/MODBUS, table-driven. Kept apart from the product's own CRC code so
// that a fault in one cannot hide behind the same fault in the other.
std::uint16_t crc16(const std::uint8_t* data, std::size_t length);

// True when the last two bytes are the CRC of the bytes before them, low byte first.
bool crc_matches(const std::uint8_t* frame, std::size_t length);

// Appends the CRC of all bytes so far, low byte first.
void append_crc(std::vector<std::uint8_t>& frame);

}  // namespace sim
