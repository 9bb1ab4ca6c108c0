/*
 * Collects received bytes in one buffer and takes frames with a matching CRC from its front. After
 * each feed(), next() has to be called until it returns nothing, since one read can hold several
 * frames. When an unknown function code leaves the end of a frame open, silence_deadline() tells
 * when to call next() again. Rejected bytes are kept aside until take_discarded() fetches them.
 */
#include "frame_parser.h"

#include "sim_crc.h"

#include <array>
#include <utility>

namespace sim {

namespace {

struct KnownLength {
    std::uint8_t function;
    std::size_t length;
};

constexpr std::array<KnownLength, 3> kKnownLengths = {{
    {0x03, 8},
    {0x06, 8},
    {0x25, 8},
}};

// Smallest frame: address, function, CRC.
constexpr std::size_t kMinimumFrame = 4;

}  // namespace

FrameParser::FrameParser(Clock::duration silence) : silence_(silence) {}

std::size_t FrameParser::expected_length(std::uint8_t function)
{
    for (const KnownLength& k : kKnownLengths) {
        if (k.function == function)
            return k.length;
    }
    return 0;
}

void FrameParser::feed(const std::uint8_t* data, std::size_t length, Clock::time_point now)
{
    // An empty read must not renew lastByte_, or it would put off the silence that ends a frame.
    if (length == 0)
        return;
    buffer_.insert(buffer_.end(), data, data + length);
    lastByte_ = now;
}

std::optional<Frame> FrameParser::next(Clock::time_point now)
{
    const bool silent = !buffer_.empty() && now - lastByte_ >= silence_;
    while (!buffer_.empty()) {
        // A lone byte may be the address of a request whose function code is
        // still on its way; if it is a stray, the next request pushes it out.
        if (buffer_.size() < 2)
            return std::nullopt;
        const std::size_t length = expected_length(buffer_[1]);
        if (length != 0) {
            if (buffer_.size() < length)
                return std::nullopt;
            if (crc_matches(buffer_.data(), length))
                return take_front(length);
            // Only one byte goes, because a good frame may start at the very next one.
            discard_front(1);
            continue;
        }
        if (!silent)
            return std::nullopt;
        // After a silence the whole buffer is tried as one frame. With a stray 55 before an 8-byte
        // request 01 03, byte 01 is taken for the function: the 9 bytes fail the CRC, 55 is
        // dropped, and the next round cuts the request by its length.
        if (buffer_.size() >= kMinimumFrame && crc_matches(buffer_.data(), buffer_.size()))
            return take_front(buffer_.size());
        discard_front(1);
    }
    return std::nullopt;
}

bool FrameParser::waits_for_silence() const
{
    return buffer_.size() >= 2 && expected_length(buffer_[1]) == 0;
}

std::optional<Clock::time_point> FrameParser::silence_deadline() const
{
    // A known function code needs more bytes, not time, so it gives no deadline.
    if (!waits_for_silence())
        return std::nullopt;
    return lastByte_ + silence_;
}

Frame FrameParser::take_discarded()
{
    // The exchange empties the store, so each rejected byte is reported once.
    return std::exchange(discarded_, {});
}

void FrameParser::discard_front(std::size_t count)
{
    discarded_.insert(discarded_.end(), buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(count));
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(count));
}

Frame FrameParser::take_front(std::size_t count)
{
    Frame frame(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(count));
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(count));
    return frame;
}

}  // namespace sim
