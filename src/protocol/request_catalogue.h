#pragma once

#include <cstdint>
#include <optional>

#include "frame.h"

namespace protocol {

// Kind of reply awaited after a request; the window state keeps it as CmdType.
enum CmdType : std::int16_t {
    CmdNone = 0,
    CmdBlockRead = 1,
    CmdSingleParamRead = 2,
    CmdParamWrite = 3,
    CmdAddress = 5,
};

enum class RequestKind { SinglePoll, BatchParamRead, SingleParamRead, ParamWrite, AddressQuery, AddressChange };

// Guarded: tests the port first and reports a closed port (the reads).
// Plain: shows the frame and sends it only when the port is open, silently.
enum class SendSequence { Guarded, Plain };

struct RequestCatalogueEntry {
    RequestKind kind;
    SendSequence sequence;
    CmdType cmdType;
    // Receive threshold armed by the plain sequence; the guarded sequence
    // arms ReplyLen instead (2 x body byte 5 + 5).
    std::optional<int> fixedThreshold;
    // Register number of the first register of a block reply, where set.
    std::optional<std::int16_t> startReadId;
};

const RequestCatalogueEntry& Catalogue(RequestKind kind);

constexpr int kParamCount = 12;
constexpr std::uint8_t kFirstParamRegister = 6;
constexpr std::uint8_t kBatchReadCount = 13;  // registers 6..18
constexpr std::uint8_t kParamWriteBlock = 0x0A;
constexpr std::uint8_t kQueryAddress = 0xFA;
constexpr std::uint8_t kAddressQueryFunction = 0x25;
constexpr std::uint8_t kWriteSingleRegister = 0x06;
constexpr std::uint8_t kAddressRegisterHigh = 0x0B;

Body PollBody(std::uint8_t station, std::uint8_t function, std::uint8_t start, std::uint8_t count);
Body BatchParamReadBody(std::uint8_t station, std::uint8_t function);
Body SingleParamReadBody(std::uint8_t station, std::uint8_t function, int paramIndex);
Body ParamWriteBody(std::uint8_t station, int paramIndex, std::uint16_t value);
Body AddressQueryBody();
Body AddressChangeBody(std::uint8_t from, std::uint8_t to);

}  // namespace protocol
