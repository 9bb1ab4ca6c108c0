/*
 * Answers a client's register read out of a poll exchange that has already taken place. IsReadOf
 * first establishes that the poll was a read and its reply is whole; ReadReplyFromPoll then checks
 * that the wanted registers lie inside the polled block and copies them out. An empty result means
 * the poll cannot serve the read.
 */
#include "gateway/poll_replies.h"

#include "protocol/byte_view.h"
#include "protocol/crc16.h"
#include "protocol/requests.h"

namespace gateway {

namespace {

// Address, function, first register, count, CRC.
constexpr std::size_t kReadRequestLength = 8;
constexpr std::size_t kReadPduLength = 5;
// Address, function, byte count ... CRC.
constexpr std::size_t kReplyHeader = 3;

std::uint16_t WordAt(std::span<const std::uint8_t> bytes, std::size_t index)
{
    return static_cast<std::uint16_t>(bytes[index] << 8 | bytes[index + 1]);
}

// Ties the reply to its request by exact size, address, function, byte count and CRC. A poll of 10
// registers needs 20 data bytes and so a reply of 25. The size is compared first, so the indexing
// that follows stays within the reply.
bool IsReadOf(std::span<const std::uint8_t> pollRequest, std::span<const std::uint8_t> pollReply)
{
    if (pollRequest.size() != kReadRequestLength || pollRequest[1] != protocol::kReadHoldingRegisters)
        return false;
    const std::size_t dataBytes = 2u * WordAt(pollRequest, 4);
    return pollReply.size() == kReplyHeader + dataBytes + 2 && pollReply[0] == pollRequest[0] && pollReply[1] == pollRequest[1]
        && pollReply[2] == dataBytes && protocol::CrcHolds(pollReply);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> ReadReplyFromPoll(std::uint8_t unit, std::span<const std::uint8_t> readPdu,
                                                           std::span<const std::uint8_t> pollRequest,
                                                           std::span<const std::uint8_t> pollReply)
{
    // IsReadOf has to come before the unit comparison, because it checks the poll request's size.
    if (readPdu.size() != kReadPduLength || readPdu[0] != protocol::kReadHoldingRegisters || !IsReadOf(pollRequest, pollReply)
        || pollRequest[0] != unit)
        return std::nullopt;
    // 32 bits keep first + count from wrapping near register 65535, which would let a read past
    // the block through.
    const std::uint32_t first = WordAt(readPdu, 1);
    const std::uint32_t count = WordAt(readPdu, 3);
    const std::uint32_t polledFirst = WordAt(pollRequest, 2);
    const std::uint32_t polledCount = WordAt(pollRequest, 4);
    if (count == 0 || first < polledFirst || first + count > polledFirst + polledCount)
        return std::nullopt;
    if (first == polledFirst && count == polledCount)
        return std::vector<std::uint8_t>(pollReply.begin(), pollReply.end());
    // The cast loses nothing: the count is at most the polled one, whose byte count was matched
    // against a single byte.
    std::vector<std::uint8_t> reply{unit, protocol::kReadHoldingRegisters, static_cast<std::uint8_t>(2 * count)};
    // With a poll of 10 registers from 100, a read of 2 from 103 starts at byte 3 + 6 = 9 and
    // takes 4 bytes.
    const auto data = pollReply.subspan(kReplyHeader + 2 * (first - polledFirst), 2 * count);
    reply.insert(reply.end(), data.begin(), data.end());
    protocol::AppendCrc(reply);
    return reply;
}

}  // namespace gateway
