#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace protocol {

// The two CRC bytes as the frame carries them. The names are historical and
// reversed: HiByte holds the low-order CRC byte (frame byte 6, sent first),
// LoByte the high-order byte (frame byte 7, sent last).
struct CrcPair {
    std::uint8_t HiByte = 0;
    std::uint8_t LoByte = 0;
};

// CRC-16/MODBUS (reflected polynomial 0xA001, start 0xFFFF, no final XOR)
// over bytes 0..j of cmdstring inclusive. j outside the array is clamped.
template <std::size_t N>
CrcPair Crc16(const std::array<std::uint8_t, N>& cmdstring, int j);

std::uint16_t Crc16Value(const std::uint8_t* data, std::size_t length);

// Whether the last two bytes are the CRC of the bytes before them, low-order
// byte first. False for fewer than three bytes: no CRC covers nothing.
bool CrcHolds(std::span<const std::uint8_t> frame);

template <std::size_t N>
CrcPair Crc16(const std::array<std::uint8_t, N>& cmdstring, int j)
{
    std::size_t covered = j < 0 ? 0 : static_cast<std::size_t>(j) + 1;
    if (covered > N)
        covered = N;
    const std::uint16_t crc = Crc16Value(cmdstring.data(), covered);
    return {static_cast<std::uint8_t>(crc & 0xFF), static_cast<std::uint8_t>(crc >> 8)};
}

}  // namespace protocol
