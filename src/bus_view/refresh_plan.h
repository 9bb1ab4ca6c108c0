#pragma once

#include <cstddef>
#include <vector>

namespace busview {

// Which address the bus view reads next. Plain bookkeeping, so its order can
// be checked without a line.
//
// The first pass reads every address once, in the order given. After it the
// addresses that answer are read in turn, and between two rounds of them one
// address that does not answer is tried again: a silent address costs a
// whole reply time-out, so trying them all every round would slow every
// sensor's refresh by that much per address. An address that answered counts
// as answering until it misses kMissesUntilSilent reads in a row.
class RefreshPlan {
public:
    static constexpr int kMissesUntilSilent = 3;

    explicit RefreshPlan(std::vector<int> addresses = {});

    bool Empty() const { return entries_.empty(); }
    // The address to read now; the plan moves on as if it was read.
    int Next();
    void Answered(int address);
    void Missed(int address);

    bool Answering(int address) const;
    bool FirstPassDone() const { return firstPass_ >= entries_.size(); }
    std::size_t AnsweringCount() const;

private:
    struct Entry {
        int address;
        bool answering = false;
        int missesInARow = 0;
    };

    Entry* Find(int address);
    // From `cursor` on, the next entry that is (or is not) answering; moves the cursor past it.
    int TakeNext(std::size_t& cursor, bool answering);

    std::vector<Entry> entries_;
    std::size_t firstPass_ = 0;
    std::size_t answeringCursor_ = 0;
    std::size_t silentCursor_ = 0;
    std::size_t readsSinceProbe_ = 0;
};

}  // namespace busview
