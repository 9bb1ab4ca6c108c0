#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace gateway {

// A client's read of holding registers (03) answered from the agent's last
// poll of the same sensor, without the bus: `pollRequest` and `pollReply` are
// the poll's RTU frames, `readPdu` the client's request. A read of the whole
// block gets the poll's reply as the sensor sent it; a read of part of it the
// same address, function and registers, with a CRC of its own. Nothing when
// the read is of another unit, function or registers than the block, or the
// poll's reply is not a whole read reply.
std::optional<std::vector<std::uint8_t>> ReadReplyFromPoll(std::uint8_t unit, std::span<const std::uint8_t> readPdu,
                                                           std::span<const std::uint8_t> pollRequest,
                                                           std::span<const std::uint8_t> pollReply);

}  // namespace gateway
