/*
 * Turns hex text into byte vectors and joins them or ends them with a CRC, so that tests can spell
 * out frames.
 */
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/byte_view.h"

using Bytes = std::vector<std::uint8_t>;

// "01 03 00 00" as bytes.
inline Bytes HexBytes(const std::string& text)
{
    std::istringstream in(text);
    Bytes bytes;
    unsigned value = 0;
    // Reading stops at the first token that is not hex, and empty text gives no bytes.
    while (in >> std::hex >> value)
        bytes.push_back(static_cast<std::uint8_t>(value));
    return bytes;
}

inline Bytes WithCrc(Bytes bytes)
{
    protocol::AppendCrc(bytes);
    return bytes;
}

inline Bytes Joined(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}
