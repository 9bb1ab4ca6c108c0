/*
 * Holds what the gateway knows about the form of Modbus requests and of the replies they bring.
 * RequestPduLength tells from the first bytes how long a PDU must be, and WrittenRegisters relies
 * on it to accept only whole writes. ClassifyRequest sorts requests by their effect; ReplyShapeFor
 * and ConfirmsAddressChange use it to pick out writes of the address register, whose confirmation
 * has its own form. Nothing here keeps state between calls.
 */
#include "gateway/request_shapes.h"

#include <algorithm>

#include "model/register_map.h"
#include "protocol/byte_view.h"
#include "protocol/crc16.h"
#include "protocol/reply_check.h"
#include "protocol/requests.h"

namespace gateway {

namespace {

// Function code, a register and a count or value.
constexpr std::size_t kFixedPduLength = 5;
// Function code, start, count, byte count: the values follow.
constexpr std::size_t kWriteMultipleHeader = 6;

std::uint16_t WordAt(std::span<const std::uint8_t> bytes, std::size_t index)
{
    return static_cast<std::uint16_t>(bytes[index] << 8 | bytes[index + 1]);
}

bool HasFixedLength(std::uint8_t function)
{
    return function == protocol::kReadHoldingRegisters || function == protocol::kReadInputRegisters
        || function == protocol::kWriteSingleRegister || function == model::kAddressQueryFunction;
}

// Needs the six header bytes, since the byte count is the last of them. A count of 2 with a byte
// count of 4 gives a length of 10; the largest count, 123, gives 252, which still fits the longest
// PDU.
PduLength WriteMultipleLength(std::span<const std::uint8_t> pduStart)
{
    if (pduStart.size() < kWriteMultipleHeader)
        return {PduLength::Status::NeedMore, 0};
    const std::uint16_t count = WordAt(pduStart, 3);
    const std::uint8_t byteCount = pduStart[5];
    if (count == 0 || count > kMostRegistersPerWrite || byteCount != 2 * count)
        return {PduLength::Status::Inconsistent, 0};
    return {PduLength::Status::Known, kWriteMultipleHeader + byteCount};
}

}  // namespace

PduLength RequestPduLength(std::span<const std::uint8_t> pduStart)
{
    if (pduStart.empty())
        return {PduLength::Status::NeedMore, 0};
    const std::uint8_t function = pduStart[0];
    // The function code alone settles these, so one byte is enough for an answer.
    if (HasFixedLength(function))
        return {PduLength::Status::Known, kFixedPduLength};
    if (function == protocol::kWriteMultipleRegisters)
        return WriteMultipleLength(pduStart);
    return {PduLength::Status::UnknownFunction, 0};
}

RequestKind ClassifyRequest(std::span<const std::uint8_t> pdu)
{
    if (pdu.empty())
        return RequestKind::Unknown;
    const std::uint8_t function = pdu[0];
    if (function == protocol::kReadHoldingRegisters || function == protocol::kReadInputRegisters || function == model::kAddressQueryFunction)
        return RequestKind::Read;
    if (function != protocol::kWriteSingleRegister && function != protocol::kWriteMultipleRegisters)
        return RequestKind::Unknown;
    // Too short to name its registers, but still reported as a write, so that IsWrite holds for
    // it. Returning here also keeps the reads below inside the PDU.
    if (pdu.size() < kFixedPduLength)
        return RequestKind::Write;
    const std::uint32_t first = WordAt(pdu, 1);
    const std::uint32_t count = function == protocol::kWriteMultipleRegisters ? WordAt(pdu, 3) : 1;
    // The range excludes first + count. A block that starts two below the address register covers
    // it with a count of 3 but not with 2. The sum is taken in 32 bits and cannot wrap.
    const bool coversAddress = first <= model::kAddressRegister && model::kAddressRegister < first + count;
    return coversAddress ? RequestKind::AddressChange : RequestKind::Write;
}

// The PDU must have exactly the length its form asks for, so a cut or overlong one gives nothing.
// Reads also have a known length and are turned away by the later function check.
std::optional<RegisterWrite> WrittenRegisters(std::span<const std::uint8_t> pdu)
{
    const PduLength length = RequestPduLength(pdu);
    if (length.status != PduLength::Status::Known || pdu.size() != length.length)
        return std::nullopt;
    if (pdu[0] == protocol::kWriteSingleRegister)
        return RegisterWrite{WordAt(pdu, 1), {WordAt(pdu, 3)}};
    if (pdu[0] != protocol::kWriteMultipleRegisters)
        return std::nullopt;
    RegisterWrite write{WordAt(pdu, 1), {}};
    // Values start after the byte count, two bytes each: a PDU of 10 bytes has them at 6 and 8.
    for (std::size_t at = kWriteMultipleHeader; at + 1 < pdu.size(); at += 2)
        write.values.push_back(WordAt(pdu, at));
    return write;
}

// The frame must be whole: the address, the function and the PDU are taken from it without a size
// check. The order of the cases matters, since what is left after the first two is either a single
// write or treated as a read.
protocol::ExpectedReply ReplyShapeFor(std::span<const std::uint8_t> rtuFrame)
{
    const std::uint8_t address = rtuFrame[0];
    const std::uint8_t function = rtuFrame[1];
    const std::span<const std::uint8_t> pdu = rtuFrame.subspan(1, rtuFrame.size() - 3);
    if (function == model::kAddressQueryFunction)
        return protocol::ByteBlockReply({}, function, 1);
    // Eight bytes are the address, the function, the first register, the count and the CRC. A
    // block that covers the address register gets this shape too.
    if (function == protocol::kWriteMultipleRegisters)
        return {{address}, function, std::nullopt, 8, std::nullopt};
    protocol::Frame frame{};
    // Copies no more than the shorter of the two holds, so neither is overrun.
    std::copy_n(rtuFrame.begin(), std::min(frame.size(), rtuFrame.size()), frame.begin());
    if (function != protocol::kWriteSingleRegister)
        return protocol::ReadReplyTo(frame);
    // Only a single write gets this far, so the PDU's value is the new address. Both addresses are
    // accepted as the sender.
    if (ClassifyRequest(pdu) == RequestKind::AddressChange)
        return protocol::ByteBlockReply({static_cast<std::uint8_t>(WordAt(pdu, 3)), address}, function, 1);
    return protocol::EchoReplyTo(frame);
}

bool ConfirmsAddressChange(std::span<const std::uint8_t> requestPdu, std::span<const std::uint8_t> rtuReply)
{
    if (requestPdu.size() != kFixedPduLength || requestPdu[0] != protocol::kWriteSingleRegister || ClassifyRequest(requestPdu) != RequestKind::AddressChange)
        return false;
    const std::uint16_t newAddress = WordAt(requestPdu, 3);
    const std::uint8_t confirmation[] = {static_cast<std::uint8_t>(newAddress), protocol::kWriteSingleRegister, 0x01, static_cast<std::uint8_t>(newAddress)};
    // The confirmation carries only the low byte, so the range check is needed: a value of 0x0107
    // would otherwise be confirmed by a reply for address 7. The size check, four bytes and the
    // CRC, comes before the comparison that reads the reply.
    return newAddress <= 0xFF && rtuReply.size() == sizeof confirmation + 2 && std::equal(confirmation, confirmation + sizeof confirmation, rtuReply.begin())
        && protocol::CrcHolds(rtuReply);
}

std::vector<std::uint8_t> RtuExceptionReply(std::uint8_t address, std::uint8_t function, std::uint8_t code)
{
    std::vector<std::uint8_t> reply{address, static_cast<std::uint8_t>(function | protocol::kExceptionFlag), code};
    protocol::AppendCrc(reply);
    return reply;
}

}  // namespace gateway
