#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "gateway/access_list.h"
#include "gateway/request_shapes.h"

namespace gateway {

// Unit ids a write may name: 0, the broadcast, reaches every unit 1 to 247.
constexpr int kBroadcastUnit = 0;
constexpr int kLowestUnit = 1;
constexpr int kHighestUnit = 247;

// One entry of a list of units as written: "7" or "5-9", 1 to 247.
struct UnitRangeParse {
    int first = 0;
    int last = 0;
    std::string error;  // "is not an address or a range such as \"5-9\"", ...
};
UnitRangeParse ParseUnitRange(std::string_view text);

// Why a write is refused.
enum class WriteRefusal {
    None,
    WritesOff,       // allow_writes is false
    Client,          // the client is outside write_clients
    AddressChange,   // address_changes is false
    Unit,            // the unit is outside write_units
    Broadcast,       // a broadcast while write_units leaves a unit out
};

// Who may write what through the gateway. Without a list of writers every
// client may write; without a list of units every unit may be written.
// An address change takes a sensor away from the agent's polls: it needs
// its own yes. A broadcast writes every unit, so it needs every unit.
class WriteRules {
public:
    WriteRules(bool allowWrites, std::optional<AccessList> writers, std::optional<std::set<int>> units, bool addressChanges);

    WriteRefusal Judge(RequestKind kind, std::uint8_t unit, const std::optional<IpAddress>& client) const;

private:
    bool UnitWritable(std::uint8_t unit) const;

    bool allowWrites_;
    std::optional<AccessList> writers_;
    std::optional<std::set<int>> units_;
    bool addressChanges_;
};

}  // namespace gateway
