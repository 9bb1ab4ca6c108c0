#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "gateway/request_shapes.h"

namespace gateway {

// The MBAP header: transaction id, protocol id (0 for Modbus), length (of the
// unit id and the PDU), unit id.
constexpr std::size_t kMbapHeaderLength = 7;
constexpr std::size_t kLongestMbapFrame = kMbapHeaderLength + kLongestPdu;

struct MbapRequest {
    std::uint16_t transactionId = 0;
    std::uint8_t unitId = 0;
    std::vector<std::uint8_t> pdu;  // function code and data
};

// Why a connection must be closed. The stream cannot be trusted after any of
// these: the length field is what delimits the next request.
enum class MbapFault {
    None,
    ProtocolId,      // not 0
    Length,          // below 2 (no function code) or above 254
    LengthMismatch,  // the length field and the PDU disagree
};

// Cuts a Modbus TCP client's byte stream into requests.
//
// When the length field "does not match": for a function the sensor knows,
// the PDU's own form fixes its length (see RequestPduLength): 03, 04, 06 and
// 0x25 need a length of exactly 6; 16 needs 7 plus its byte count, with the
// byte count twice the register count and the count 1 to 123. Any difference,
// or a PDU too short to carry its own header, closes the connection. Such a
// mismatch is told as soon as the bytes that show it have come, so a client
// that announced too much is not waited for. A function the sensor does not
// know has no form to hold the length against: any length from 2 to 254 is
// taken, and the request is handed out whole (the gateway answers it with
// exception 0x01 and never puts it on the bus).
//
// Holds at most one maximal frame (260 bytes): Feed takes only what fits,
// and the rest stays with the caller until Next has taken a request out.
class MbapRequestParser {
public:
    // Takes bytes up to the room left; returns how many. None once a fault
    // has been found.
    std::size_t Feed(std::span<const std::uint8_t> bytes);

    // The next complete request; nothing when more bytes are needed or the
    // connection must be closed (Fault() says which).
    std::optional<MbapRequest> Next();

    MbapFault Fault() const { return fault_; }
    std::size_t Buffered() const { return size_; }

private:
    std::optional<std::size_t> FrameLength();

    std::array<std::uint8_t, kLongestMbapFrame> buffer_{};
    std::size_t size_ = 0;
    MbapFault fault_ = MbapFault::None;
};

}  // namespace gateway
