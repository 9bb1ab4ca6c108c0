#pragma once

#include <cstdint>

#include "frame.h"

namespace protocol {

constexpr std::uint8_t kReadHoldingRegisters = 0x03;
constexpr std::uint8_t kWriteSingleRegister = 0x06;
constexpr std::uint8_t kReadInputRegisters = 0x04;
constexpr std::uint8_t kWriteMultipleRegisters = 0x10;

// Read `count` registers from `start` with a read function (0x03, 0x04, or
// a device's own function of the same form).
Body ReadRegistersBody(std::uint8_t station, std::uint8_t function, std::uint16_t start, std::uint16_t count);

// Write single register (0x06).
Body WriteRegisterBody(std::uint8_t station, std::uint16_t registerNumber, std::uint16_t value);

}  // namespace protocol
