/*
 * Builds the bodies of requests to the sensor from the parameter table and the register map, and
 * works out from a request frame which reply to await. ExpectedReplyTo sees only the frame, so it
 * tells the kinds apart by function code and register; a new kind of request may need a branch
 * there.
 */
#include "model/requests.h"

#include "model/parameters.h"
#include "model/register_map.h"
#include "protocol/requests.h"

namespace model {

namespace {

// at() throws std::out_of_range for an index outside the table; a negative one becomes a huge
// size_t and ends the same way.
const ParamRow& Row(int paramIndex)
{
    return ParamTable().at(static_cast<std::size_t>(paramIndex));
}

bool IsAddressChange(const protocol::Frame& request)
{
    // The high byte comes first: 0x0B and 0x00 give 0x0B00.
    const auto registerNumber = static_cast<std::uint16_t>(request[2] << 8 | request[3]);
    return request[1] == protocol::kWriteSingleRegister && registerNumber == kAddressRegister;
}

}  // namespace

protocol::Body PollBody(std::uint8_t station, std::uint8_t function, std::uint8_t start, std::uint8_t count)
{
    return protocol::ReadRegistersBody(station, function, start, count);
}

protocol::Body BatchParamReadBody(std::uint8_t station, std::uint8_t function)
{
    return protocol::ReadRegistersBody(station, function, Row(0).readRegister, kBatchReadCount);
}

protocol::Body SingleParamReadBody(std::uint8_t station, std::uint8_t function, int paramIndex)
{
    return protocol::ReadRegistersBody(station, function, Row(paramIndex).readRegister, 1);
}

protocol::Body ParamWriteBody(std::uint8_t station, int paramIndex, std::uint16_t value)
{
    // value() throws std::bad_optional_access for parameter 0, which has no write register, so
    // callers must keep to the writable rows.
    return protocol::WriteRegisterBody(station, Row(paramIndex).writeRegister.value(), value);
}

protocol::Body AddressQueryBody()
{
    return protocol::ReadRegistersBody(kQueryAddress, kAddressQueryFunction, kAddressQueryRegister, 1);
}

protocol::Body AddressChangeBody(std::uint8_t from, std::uint8_t to)
{
    return protocol::WriteRegisterBody(from, kAddressRegister, to);
}

// The frame must hold at least six bytes, since an address change is read as far as request[5].
protocol::ExpectedReply ExpectedReplyTo(const protocol::Frame& request)
{
    const std::uint8_t function = request[1];
    if (function == kAddressQueryFunction)
        return protocol::ByteBlockReply({}, function, 1);
    // Must come before the plain write test, because an address change has the same function code
    // and would be taken for an echoed write. Its shape is given both the new address, request[5],
    // and the old one, request[0]: 2 and 1 for a change from 1 to 2.
    if (IsAddressChange(request))
        return protocol::ByteBlockReply({request[5], request[0]}, function, 1);
    if (function == protocol::kWriteSingleRegister)
        return protocol::EchoReplyTo(request);
    return protocol::ReadReplyTo(request);
}

}  // namespace model
