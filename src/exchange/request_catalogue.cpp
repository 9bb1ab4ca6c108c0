/*
 * Keeps one fixed row per request kind and finds it by a linear search, so the engine can send
 * every kind through two shared sequences.
 */
#include "exchange/request_catalogue.h"

#include <array>

#include "model/parameters.h"

namespace exchange {

namespace {

// A batch read is numbered from the first parameter's register.
const std::int16_t kFirstParamRegister = static_cast<std::int16_t>(model::ParamTable().front().readRegister);

// Rows are matched by kind, so only the first row's place matters. An empty start register leaves
// the number in the window state as it was.
const std::array<RequestCatalogueEntry, 6> kCatalogue{{
    {RequestKind::SinglePoll, SendSequence::Guarded, CmdBlockRead, std::nullopt, 0},
    {RequestKind::BatchParamRead, SendSequence::Guarded, CmdBlockRead, std::nullopt, kFirstParamRegister},
    {RequestKind::SingleParamRead, SendSequence::Guarded, CmdSingleParamRead, std::nullopt, std::nullopt},
    {RequestKind::ParamWrite, SendSequence::Plain, CmdParamWrite, 6, std::nullopt},
    {RequestKind::AddressQuery, SendSequence::Plain, CmdAddress, 6, std::nullopt},
    {RequestKind::AddressChange, SendSequence::Plain, CmdAddress, 6, std::nullopt},
}};

}  // namespace

const RequestCatalogueEntry& Catalogue(RequestKind kind)
{
    for (const RequestCatalogueEntry& entry : kCatalogue)
        if (entry.kind == kind)
            return entry;
    // A kind without a row gets the SinglePoll entry, so the returned reference stays valid.
    return kCatalogue.front();
}

}  // namespace exchange
