/*
 * Writes frame bytes as hex text, with the blank after each sent byte and before each received
 * one.
 */
#include "hex_text.h"

namespace protocol {

namespace {
char HexDigit(int value)
{
    return static_cast<char>(value < 10 ? '0' + value : 'A' + (value - 10));
}
}  // namespace

std::string FormatHex(std::uint8_t value)
{
    // 250 / 16 = 15 gives 'F' and 250 % 16 = 10 gives 'A'.
    return {HexDigit(value / 16), HexDigit(value % 16)};
}

std::string SentFrameText(std::span<const std::uint8_t> bytes)
{
    std::string text;
    // Two digits and a blank per byte.
    text.reserve(bytes.size() * 3);
    for (std::uint8_t byte : bytes)
        text += FormatHex(byte) + ' ';
    return text;
}

std::string ReceivedText(std::span<const std::uint8_t> bytes)
{
    std::string text;
    text.reserve(bytes.size() * 3);
    for (std::uint8_t byte : bytes)
        text += ' ' + FormatHex(byte);
    return text;
}

}  // namespace protocol
