#pragma once

#include <chrono>
#include <cstddef>

namespace protocol {

// 8N1: a start bit, eight data bits and a stop bit on the line for every byte.
constexpr int kBitsPerByte = 10;

// How long `bytes` bytes take on the line at `baud`, rounded up to the
// microsecond; 0 for a rate that is not positive.
constexpr std::chrono::microseconds LineTime(std::size_t bytes, int baud)
{
    if (baud <= 0)
        return std::chrono::microseconds{0};
    const long long bits = static_cast<long long>(bytes) * kBitsPerByte;
    return std::chrono::microseconds{(bits * 1'000'000 + baud - 1) / baud};
}

}  // namespace protocol
