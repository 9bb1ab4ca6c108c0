#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace protocol {

// Two upper-case hex digits: 10 -> "0A", 250 -> "FA".
std::string FormatHex(std::uint8_t value);

// Sent frame: every byte as two digits followed by one blank ("01 03 ... C9 ").
std::string SentFrameText(std::span<const std::uint8_t> bytes);

// Received bytes: every byte as one blank followed by two digits (" 01 03 0A").
std::string ReceivedText(std::span<const std::uint8_t> bytes);

}  // namespace protocol
