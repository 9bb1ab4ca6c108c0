/*
 * Builds the six-byte bodies of Modbus read and single-write requests: station, function, then two
 * 16-bit words, each split high byte first, so 0x0102 goes out as 0x01, 0x02.
 */
#include "requests.h"

namespace protocol {

namespace {

std::uint8_t High(std::uint16_t word)
{
    return static_cast<std::uint8_t>(word >> 8);
}

std::uint8_t Low(std::uint16_t word)
{
    return static_cast<std::uint8_t>(word & 0xFF);
}

}  // namespace

Body ReadRegistersBody(std::uint8_t station, std::uint8_t function, std::uint16_t start, std::uint16_t count)
{
    return {station, function, High(start), Low(start), High(count), Low(count)};
}

Body WriteRegisterBody(std::uint8_t station, std::uint16_t registerNumber, std::uint16_t value)
{
    return {station, kWriteSingleRegister, High(registerNumber), Low(registerNumber), High(value), Low(value)};
}

}  // namespace protocol
