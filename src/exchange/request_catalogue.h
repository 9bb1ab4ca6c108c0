#pragma once

#include <cstdint>
#include <optional>

namespace exchange {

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

}  // namespace exchange
