#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "gateway/mbap_request_parser.h"

namespace gateway {

// The RTU frame that carries an MBAP request onto the bus: the unit id as the
// sensor's address, the PDU, the CRC.
std::vector<std::uint8_t> RtuFrameFor(const MbapRequest& request);

// The MBAP reply for an RTU reply from the bus: the request's transaction id
// and unit id (the address query at 250 is answered from the sensor's own
// address, and a Modbus TCP client holds a reply to the unit it asked), then
// the reply's PDU with its CRC checked and taken off. Nothing when the CRC is
// wrong or the reply has no PDU or one too long for an MBAP frame.
std::optional<std::vector<std::uint8_t>> MbapReplyFromRtu(std::uint16_t transactionId, std::uint8_t unitId,
                                                          std::span<const std::uint8_t> rtuReply);

// The standard reply to a write (06, 16) that was carried out: a write single
// register's PDU as it came, a write multiple's function, first register and
// count. For a broadcast, which no sensor answers, and for an address change,
// which the sensor answers in a form of its own.
std::vector<std::uint8_t> MbapWriteEcho(std::uint16_t transactionId, std::uint8_t unitId, std::span<const std::uint8_t> writePdu);

// An MBAP exception reply: function | 0x80 and the code.
std::vector<std::uint8_t> MbapExceptionReply(std::uint16_t transactionId, std::uint8_t unitId, std::uint8_t function,
                                             std::uint8_t code);

}  // namespace gateway
