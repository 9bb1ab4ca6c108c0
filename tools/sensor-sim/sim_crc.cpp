/*
 * Folds each byte into a 16-bit remainder through a table built at compile time. Checking and
 * appending both go through crc16(), so they cannot disagree about a frame.
 */
#include "sim_crc.h"

#include <array>

namespace sim {

namespace {

constexpr std::array<std::uint16_t, 256> make_table()
{
    std::array<std::uint16_t, 256> table{};
    for (unsigned n = 0; n < 256; ++n) {
        std::uint16_t value = static_cast<std::uint16_t>(n);
        // Entry n is what eight shifts make of the byte n: 1 becomes 0xA001 after the first and
        // 0xC0C1 after the eighth.
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1) ? static_cast<std::uint16_t>((value >> 1) ^ 0xA001) : static_cast<std::uint16_t>(value >> 1);
        table[n] = value;
    }
    return table;
}

constexpr auto kTable = make_table();

}  // namespace

std::uint16_t crc16(const std::uint8_t* data, std::size_t length)
{
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i)
        crc = static_cast<std::uint16_t>((crc >> 8) ^ kTable[(crc ^ data[i]) & 0xFF]);
    return crc;
}

bool crc_matches(const std::uint8_t* frame, std::size_t length)
{
    // One byte of content is the least; the test also keeps length - 2 from wrapping below zero.
    if (length < 3)
        return false;
    const std::uint16_t crc = crc16(frame, length - 2);
    return frame[length - 2] == (crc & 0xFF) && frame[length - 1] == (crc >> 8);
}

void append_crc(std::vector<std::uint8_t>& frame)
{
    const std::uint16_t crc = crc16(frame.data(), frame.size());
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
}

}  // namespace sim
