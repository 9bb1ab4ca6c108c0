#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "protocol/reply_check.h"

namespace gateway {

// A request's PDU is its function code and data: the part that is the same in
// an RTU frame (address, PDU, CRC) and behind an MBAP header.
constexpr std::size_t kLongestPdu = 253;
constexpr std::size_t kLongestRtuFrame = 1 + kLongestPdu + 2;

// The most registers one write multiple registers may carry in a PDU.
constexpr std::uint16_t kMostRegistersPerWrite = 123;

// Exception codes the gateway answers with itself.
constexpr std::uint8_t kIllegalFunction = 0x01;
constexpr std::uint8_t kGatewayPathUnavailable = 0x0A;
constexpr std::uint8_t kGatewayTargetFailedToRespond = 0x0B;

// The length of a request PDU, told from its first bytes. Only the functions
// the sensor knows have a length the gateway can tell: read holding and input
// registers (03, 04), write single register (06), the address query (0x25),
// each five bytes; and write multiple registers (16), six bytes and the byte
// count, where the byte count must be twice the register count and the count
// 1 to 123. Any other function is Unknown.
struct PduLength {
    enum class Status { Known, NeedMore, Inconsistent, UnknownFunction };
    Status status = Status::NeedMore;
    std::size_t length = 0;  // with Known
};
PduLength RequestPduLength(std::span<const std::uint8_t> pduStart);

// What a request does to the sensor. An address change is a write of the
// address register, alone (06) or within a block (16).
enum class RequestKind { Read, Write, AddressChange, Unknown };
RequestKind ClassifyRequest(std::span<const std::uint8_t> pdu);

inline bool IsWrite(RequestKind kind)
{
    return kind == RequestKind::Write || kind == RequestKind::AddressChange;
}

// The registers a whole write request (06, 16) sets: the first one and the
// values in order. Nothing for any other request.
struct RegisterWrite {
    std::uint16_t first = 0;
    std::vector<std::uint16_t> values;
};
std::optional<RegisterWrite> WrittenRegisters(std::span<const std::uint8_t> pdu);

// The reply the sensor gives to a whole RTU request of a function it knows,
// so that the master knows when all of it has come: a read's block, a write's
// echo (16: the first register and the count), the address query's one byte
// from whatever address answers, and an address change's one byte from the
// new address or the old one. An exception reply is shorter, as always.
protocol::ExpectedReply ReplyShapeFor(std::span<const std::uint8_t> rtuFrame);

// Whether a whole RTU reply is the sensor's confirmation of the address
// change `requestPdu` (06 0B 00 00 NEW) asked for: NEW 06 01 NEW and a CRC
// that holds, from the new address.
bool ConfirmsAddressChange(std::span<const std::uint8_t> requestPdu, std::span<const std::uint8_t> rtuReply);

// An RTU exception reply from `address`: function | 0x80, the code, the CRC.
std::vector<std::uint8_t> RtuExceptionReply(std::uint8_t address, std::uint8_t function, std::uint8_t code);

}  // namespace gateway
