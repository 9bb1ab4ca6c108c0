#pragma once

#include <cstdint>
#include <iterator>
#include <span>

#include "crc16.h"

namespace protocol {

// Any contiguous container of bytes (QByteArray, std::string, std::vector)
// as the unsigned bytes the frame functions read.
template <typename Bytes>
std::span<const std::uint8_t> ByteView(const Bytes& bytes)
{
    return {reinterpret_cast<const std::uint8_t*>(std::data(bytes)), static_cast<std::size_t>(std::size(bytes))};
}

// The same bytes copied into a byte container, for one that takes a pointer
// and a length: frame bytes handed to the serial port.
template <typename Bytes>
Bytes CopyBytes(std::span<const std::uint8_t> bytes)
{
    return Bytes(reinterpret_cast<const char*>(bytes.data()), static_cast<typename Bytes::size_type>(bytes.size()));
}

// Closes a frame of any length with its CRC, low-order byte first.
template <typename Bytes>
void AppendCrc(Bytes& bytes)
{
    const std::uint16_t crc = Crc16Value(ByteView(bytes).data(), ByteView(bytes).size());
    using Byte = typename Bytes::value_type;
    bytes.push_back(static_cast<Byte>(crc & 0xFF));
    bytes.push_back(static_cast<Byte>(crc >> 8));
}

}  // namespace protocol
