/*
 * Decides whether a client's request may write to a unit, and reads the unit ranges that such
 * rules are given in. Judge lets anything but a write through, then tests the general switch, the
 * client, the address change and the unit in that order; the first that fails is the reason
 * returned. A client list or unit set that was not given restricts nothing.
 */
#include "gateway/write_rules.h"

#include <charconv>

namespace gateway {

namespace {

std::optional<int> UnitNumber(std::string_view text)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is not part of the number, so "12x" is refused
    // by the end check.
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

}  // namespace

UnitRangeParse ParseUnitRange(std::string_view text)
{
    const std::size_t dash = text.find('-');
    const std::optional<int> first = UnitNumber(text.substr(0, dash));
    // Without a dash the one number serves as both ends: "7" becomes 7 to 7.
    const std::optional<int> last = dash == std::string_view::npos ? first : UnitNumber(text.substr(dash + 1));
    if (!first || !last)
        return {0, 0, "is not an address or a range such as \"5-9\""};
    // Each end is held against one limit only; the order check below then bounds the other side as
    // well.
    if (*first < kLowestUnit || *last > kHighestUnit)
        return {0, 0, "is outside the addresses 1 to 247"};
    if (*first > *last)
        return {0, 0, "ends before it starts"};
    return {*first, *last, {}};
}

WriteRules::WriteRules(bool allowWrites, std::optional<AccessList> writers, std::optional<std::set<int>> units, bool addressChanges)
    : allowWrites_(allowWrites), writers_(std::move(writers)), units_(std::move(units)), addressChanges_(addressChanges)
{
}

bool WriteRules::UnitWritable(std::uint8_t unit) const
{
    if (!units_)
        return true;
    if (unit != kBroadcastUnit)
        return units_->count(unit) > 0;
    // A broadcast reaches every unit, so it needs all of them in the set. Comparing sizes shows
    // this only while the set holds nothing outside the valid range.
    return units_->size() == std::size_t(kHighestUnit - kLowestUnit + 1);
}

WriteRefusal WriteRules::Judge(RequestKind kind, std::uint8_t unit, const std::optional<IpAddress>& client) const
{
    if (!IsWrite(kind))
        return WriteRefusal::None;
    if (!allowWrites_)
        return WriteRefusal::WritesOff;
    // When there is a list, a client whose address is not known is refused.
    if (writers_ && (!client || !writers_->Allows(*client)))
        return WriteRefusal::Client;
    if (kind == RequestKind::AddressChange && !addressChanges_)
        return WriteRefusal::AddressChange;
    if (!UnitWritable(unit))
        return unit == kBroadcastUnit ? WriteRefusal::Broadcast : WriteRefusal::Unit;
    return WriteRefusal::None;
}

}  // namespace gateway
