#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace sim {

using Clock = std::chrono::steady_clock;
using Frame = std::vector<std::uint8_t>;

// Cuts the incoming byte stream into request frames.
//
// Functions of known length (03, 06, 25 hex: 8 bytes) are cut by length, so a
// request split over several reads, or two requests back to back, come out
// right whatever the gaps. Other functions end at a silence of 3.5 characters.
// A candidate with a wrong CRC loses its first byte and the rest is looked at
// again, which finds the next good frame after stray bytes.
class FrameParser {
public:
    explicit FrameParser(Clock::duration silence);

    void feed(const std::uint8_t* data, std::size_t length, Clock::time_point now);

    // The next good frame, if one is complete at `now`.
    std::optional<Frame> next(Clock::time_point now);

    // When waiting bytes can only be settled by silence: the moment to call next() again.
    std::optional<Clock::time_point> silence_deadline() const;

    // Bytes thrown away since the last call (bad CRC, stray bytes).
    Frame take_discarded();

    static std::size_t expected_length(std::uint8_t function);

private:
    bool waits_for_silence() const;
    void discard_front(std::size_t count);
    Frame take_front(std::size_t count);

    Clock::duration silence_;
    Clock::time_point lastByte_{};
    Frame buffer_;
    Frame discarded_;
};

}  // namespace sim
