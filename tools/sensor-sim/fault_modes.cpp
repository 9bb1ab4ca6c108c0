/*
 * Applies the configured faults to a reply in a fixed order: leaving it out, spoiling its CRC,
 * cutting it short, putting garbage before it and splitting it. Random choices come from two
 * generators seeded from the options. The flood bytes and the garbage share one of them, so a
 * flood changes the garbage that follows it.
 */
#include "fault_modes.h"

#include <algorithm>

namespace sim {

namespace {

constexpr std::chrono::milliseconds kSplitGap{50};

// Distinct streams, so that turning on --garbage does not change which replies --drop leaves out.
constexpr std::uint64_t kDropStream = 0x64726f70;
constexpr std::uint64_t kGarbageStream = 0x67617262;

}  // namespace

FaultModes::FaultModes(const Options& options)
    : options_(options), dropRandom_(options.seed ^ kDropStream), garbageRandom_(options.seed ^ kGarbageStream)
{
}

Transmission FaultModes::shape(Frame reply, bool silenced)
{
    Transmission out;
    // Draw for every reply so that the choice of replies dropped depends on the seed only.
    const bool drawnOut = options_.drop > 0.0 && dropRandom_.unit() < options_.drop;
    if (options_.silent || silenced || drawnOut) {
        out.dropped = true;
        return out;
    }
    // Inverting both CRC bytes is certain to spoil a correct CRC. It comes before the cut, as
    // afterwards the last two bytes could be data.
    if (options_.badCrc && reply.size() >= 2) {
        reply[reply.size() - 2] ^= 0xFF;
        reply[reply.size() - 1] ^= 0xFF;
    }
    // A negative setting turns the cut off. Zero removes the whole reply, and without garbage
    // nothing is then sent, though `dropped` stays false.
    if (options_.truncate >= 0 && reply.size() > static_cast<std::size_t>(options_.truncate))
        reply.resize(static_cast<std::size_t>(options_.truncate));

    Frame line;
    for (int i = 0; i < options_.garbage; ++i)
        line.push_back(static_cast<std::uint8_t>(garbageRandom_.next() & 0xFF));
    line.insert(line.end(), reply.begin(), reply.end());
    if (line.empty())
        return out;

    if (options_.split && line.size() >= 2) {
        // Integer division gives the odd byte to the second part: 7 bytes go out as 3 and 4.
        const auto half = static_cast<std::ptrdiff_t>(line.size() / 2);
        out.parts.emplace_back(line.begin(), line.begin() + half);
        out.parts.emplace_back(line.begin() + half, line.end());
        out.gap = kSplitGap;
    } else {
        out.parts.push_back(std::move(line));
    }
    return out;
}

Frame FaultModes::take_flood()
{
    Frame bytes;
    if (flooded_ || options_.flood <= 0)
        return bytes;
    flooded_ = true;
    bytes.reserve(static_cast<std::size_t>(options_.flood));
    for (int i = 0; i < options_.flood; ++i)
        bytes.push_back(static_cast<std::uint8_t>(garbageRandom_.next() & 0xFF));
    return bytes;
}

}  // namespace sim
