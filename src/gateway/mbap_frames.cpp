/*
 * Builds the frames that pass between the Modbus TCP side and the serial side. A request loses its
 * MBAP header and gains an address and a CRC; a reply from the bus goes the other way. The three
 * kinds of MBAP reply differ only in where their PDU comes from, and MbapFrame puts the header on
 * each of them.
 */
#include "gateway/mbap_frames.h"

#include <algorithm>

#include "protocol/byte_view.h"
#include "protocol/reply_check.h"

namespace gateway {

namespace {

std::vector<std::uint8_t> MbapFrame(std::uint16_t transactionId, std::uint8_t unitId, std::span<const std::uint8_t> pdu)
{
    // The length field counts the unit id as well as the PDU, so a PDU of 5 bytes is announced as
    // 6.
    const std::size_t length = 1 + pdu.size();
    // The vector starts zeroed, which leaves bytes 2 and 3 as the protocol id 0.
    std::vector<std::uint8_t> frame(kMbapHeaderLength + pdu.size());
    frame[0] = static_cast<std::uint8_t>(transactionId >> 8);
    frame[1] = static_cast<std::uint8_t>(transactionId & 0xFF);
    frame[4] = static_cast<std::uint8_t>(length >> 8);
    frame[5] = static_cast<std::uint8_t>(length & 0xFF);
    frame[6] = unitId;
    std::copy(pdu.begin(), pdu.end(), frame.begin() + kMbapHeaderLength);
    return frame;
}

}  // namespace

std::vector<std::uint8_t> RtuFrameFor(const MbapRequest& request)
{
    std::vector<std::uint8_t> frame(1 + request.pdu.size());
    frame[0] = request.unitId;
    std::copy(request.pdu.begin(), request.pdu.end(), frame.begin() + 1);
    // The CRC goes on last because it covers the address and the PDU.
    protocol::AppendCrc(frame);
    return frame;
}

std::optional<std::vector<std::uint8_t>> MbapReplyFromRtu(std::uint16_t transactionId, std::uint8_t unitId,
                                                          std::span<const std::uint8_t> rtuReply)
{
    // Address, at least a function code, the CRC.
    if (rtuReply.size() < 4 || rtuReply.size() > kLongestRtuFrame || !protocol::CrcHolds(rtuReply))
        return std::nullopt;
    // Skips the address and leaves off the two CRC bytes: a reply of 8 bytes yields a PDU of 5.
    return MbapFrame(transactionId, unitId, rtuReply.subspan(1, rtuReply.size() - 3));
}

std::vector<std::uint8_t> MbapWriteEcho(std::uint16_t transactionId, std::uint8_t unitId, std::span<const std::uint8_t> writePdu)
{
    // Function, first register, then the value or the count.
    constexpr std::size_t kEchoLength = 5;
    // A single write's 5 bytes pass whole, while a write of two registers, 10 bytes, is cut before
    // its byte count.
    return MbapFrame(transactionId, unitId, writePdu.first(std::min(writePdu.size(), kEchoLength)));
}

std::vector<std::uint8_t> MbapExceptionReply(std::uint16_t transactionId, std::uint8_t unitId, std::uint8_t function,
                                             std::uint8_t code)
{
    const std::uint8_t pdu[] = {static_cast<std::uint8_t>(function | protocol::kExceptionFlag), code};
    return MbapFrame(transactionId, unitId, pdu);
}

}  // namespace gateway
