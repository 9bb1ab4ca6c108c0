#include "crc16.h"

namespace protocol {

std::uint16_t Crc16Value(const std::uint8_t* data, std::size_t length)
{
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    }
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
