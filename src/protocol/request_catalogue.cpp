/*
 * Holds the fixed properties of each request kind and builds the six-byte bodies, which still need
 * their CRC from AssembleFrame. Catalogue looks up how a request is sent and what reply is
 * awaited; the body functions work independently of it.
 */
#include "request_catalogue.h"

#include <array>

namespace protocol {

namespace {

// Rows are found by kind, so their order is free except for the first, which Catalogue falls back
// to.
constexpr std::array<RequestCatalogueEntry, 6> kCatalogue{{
    {RequestKind::SinglePoll, SendSequence::Guarded, CmdBlockRead, std::nullopt, 0},
    {RequestKind::BatchParamRead, SendSequence::Guarded, CmdBlockRead, std::nullopt, 6},
    {RequestKind::SingleParamRead, SendSequence::Guarded, CmdSingleParamRead, std::nullopt, std::nullopt},
    {RequestKind::ParamWrite, SendSequence::Plain, CmdParamWrite, 6, std::nullopt},
    {RequestKind::AddressQuery, SendSequence::Plain, CmdAddress, 6, std::nullopt},
    {RequestKind::AddressChange, SendSequence::Plain, CmdAddress, 6, std::nullopt},
}};

std::uint8_t ParamRegister(int paramIndex)
{
    // Row 0 is register 6 and row 11 is register 17; the index is not checked.
    return static_cast<std::uint8_t>(kFirstParamRegister + paramIndex);
}

}  // namespace

const RequestCatalogueEntry& Catalogue(RequestKind kind)
{
    for (const RequestCatalogueEntry& entry : kCatalogue)
        if (entry.kind == kind)
            return entry;
    return kCatalogue.front();
}

Body PollBody(std::uint8_t station, std::uint8_t function, std::uint8_t start, std::uint8_t count)
{
    // Both high bytes are zero, so start and count are limited to one byte each.
    return {station, function, 0x00, start, 0x00, count};
}

Body BatchParamReadBody(std::uint8_t station, std::uint8_t function)
{
    return {station, function, 0x00, kFirstParamRegister, 0x00, kBatchReadCount};
}

Body SingleParamReadBody(std::uint8_t station, std::uint8_t function, int paramIndex)
{
    return {station, function, 0x00, ParamRegister(paramIndex), 0x00, 0x01};
}

Body ParamWriteBody(std::uint8_t station, int paramIndex, std::uint16_t value)
{
    // Station 1, row 2, value 300 gives 01 06 0A 08 01 2C: register low byte 6 + 2, then the value
    // high byte first.
    return {station, kWriteSingleRegister, kParamWriteBlock, ParamRegister(paramIndex),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value & 0xFF)};
}

Body AddressQueryBody()
{
    return {kQueryAddress, kAddressQueryFunction, 0x02, 0x00, 0x00, 0x01};
}

Body AddressChangeBody(std::uint8_t from, std::uint8_t to)
{
    return {from, kWriteSingleRegister, kAddressRegisterHigh, 0x00, 0x00, to};
}

}  // namespace protocol
