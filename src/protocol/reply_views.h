#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace protocol {

// Read-only views of three reply forms: a block of registers, one register
// value, and a one-byte block such as a device's address. They read only
// bytes that arrived, whatever the reply's own fields claim, and look at
// nothing else: whether the reply is right is for the reply check to say.

// Block reply: address, function, byte count, then two bytes per register,
// high byte first. Registers are the ones both of whose bytes arrived, and
// no more than the byte count announces.
class BlockReplyView {
public:
    explicit BlockReplyView(std::span<const std::uint8_t> bytes);

    int RegisterCount() const { return registerCount_; }
    // Position 0 is the first register of the block; below RegisterCount().
    std::uint16_t Register(int position) const;

private:
    std::span<const std::uint8_t> bytes_;
    int registerCount_ = 0;
};

// Single value reply: the register value in bytes 3 and 4, high byte first.
std::optional<std::uint16_t> SingleValue(std::span<const std::uint8_t> bytes);

// One-byte block reply (an address query or change): the byte, in byte 3.
std::optional<std::uint8_t> ReportedAddress(std::span<const std::uint8_t> bytes);

}  // namespace protocol
