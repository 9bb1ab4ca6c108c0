/*
 * Picks the next address to read from entries kept in the order given. Next hands out an address,
 * and Answered or Missed then records the outcome, which moves the entry between the answering and
 * silent groups that Next chooses from. Each group has its own cursor, so neither starts again
 * from the front.
 */
#include "bus_view/refresh_plan.h"

#include <algorithm>

namespace busview {

RefreshPlan::RefreshPlan(std::vector<int> addresses)
{
    entries_.reserve(addresses.size());
    for (int address : addresses)
        entries_.push_back({address});
}

int RefreshPlan::Next()
{
    if (entries_.empty())
        return 0;
    if (!FirstPassDone())
        return entries_[firstPass_++].address;
    const std::size_t answering = AnsweringCount();
    const bool roundDone = readsSinceProbe_ >= answering;
    // After the first pass, with three of four answering, three reads raise the counter to 3, then
    // the silent one is tried and the counter returns to 0. With none answering, each call tries a
    // silent one.
    if (answering == entries_.size() || (!roundDone && answering > 0)) {
        ++readsSinceProbe_;
        return TakeNext(answeringCursor_, true);
    }
    readsSinceProbe_ = 0;
    return TakeNext(silentCursor_, false);
}

int RefreshPlan::TakeNext(std::size_t& cursor, bool answering)
{
    // The search wraps round: with four entries and the cursor at 3, it looks at 3, 0, 1, 2.
    for (std::size_t step = 0; step < entries_.size(); ++step) {
        const Entry& entry = entries_[(cursor + step) % entries_.size()];
        if (entry.answering == answering) {
            cursor = (cursor + step + 1) % entries_.size();
            return entry.address;
        }
    }
    return entries_.front().address;
}

void RefreshPlan::Answered(int address)
{
    if (Entry* entry = Find(address)) {
        entry->answering = true;
        entry->missesInARow = 0;
    }
}

void RefreshPlan::Missed(int address)
{
    Entry* entry = Find(address);
    if (!entry)
        return;
    if (++entry->missesInARow >= kMissesUntilSilent)
        entry->answering = false;
}

bool RefreshPlan::Answering(int address) const
{
    return std::any_of(entries_.begin(), entries_.end(),
                       [address](const Entry& entry) { return entry.address == address && entry.answering; });
}

std::size_t RefreshPlan::AnsweringCount() const
{
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(), [](const Entry& entry) { return entry.answering; }));
}

RefreshPlan::Entry* RefreshPlan::Find(int address)
{
    const auto found = std::find_if(entries_.begin(), entries_.end(),
                                    [address](const Entry& entry) { return entry.address == address; });
    return found == entries_.end() ? nullptr : &*found;
}

}  // namespace busview
