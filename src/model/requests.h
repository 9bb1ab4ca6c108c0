#pragma once

#include <cstdint>

#include "protocol/frame.h"
#include "protocol/reply_check.h"

namespace model {

// The frames this program sends to the sensor. Parameter frames take their
// registers from the parameter table; `paramIndex` is a row of it, and for a
// write a row that has a write register.
protocol::Body PollBody(std::uint8_t station, std::uint8_t function, std::uint8_t start, std::uint8_t count);
protocol::Body BatchParamReadBody(std::uint8_t station, std::uint8_t function);
protocol::Body SingleParamReadBody(std::uint8_t station, std::uint8_t function, int paramIndex);
protocol::Body ParamWriteBody(std::uint8_t station, int paramIndex, std::uint16_t value);
protocol::Body AddressQueryBody();
protocol::Body AddressChangeBody(std::uint8_t from, std::uint8_t to);

// The correct reply to each request this program sends: a read gets address,
// function, byte count, the registers and the CRC; the address query (sent to
// 250) and the address change get the device's address as a one-byte block
// (after a change the device may answer at either address); any other write
// single register is echoed.
protocol::ExpectedReply ExpectedReplyTo(const protocol::Frame& request);

}  // namespace model
