#include "crc16.h"

namespace protocol {

namespace {

// The CRC of each byte value alone, so that a byte costs one look-up instead
// of eight shifts: the gateway checks a CRC at every byte of a client's
// garbage.
constexpr std::array<std::uint16_t, 256> CrcTable()
{
    std::array<std::uint16_t, 256> table{};
    for (unsigned value = 0; value < 256; ++value) {
        std::uint16_t crc = static_cast<std::uint16_t>(value);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
        table[value] = crc;
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> kCrcTable = CrcTable();

}  // namespace

std::uint16_t Crc16Value(const std::uint8_t* data, std::size_t length)
{
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i)
        crc = static_cast<std::uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ data[i]) & 0xFF]);
    return crc;
}

bool CrcHolds(std::span<const std::uint8_t> frame)
{
    if (frame.size() < 3)
        return false;
    const std::size_t covered = frame.size() - 2;
    const std::uint16_t crc = Crc16Value(frame.data(), covered);
    return frame[covered] == (crc & 0xFF) && frame[covered + 1] == (crc >> 8);
}

}  // namespace protocol
