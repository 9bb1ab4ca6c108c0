#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "gateway/request_shapes.h"

namespace gateway {

// Cuts an RTU-over-TCP client's byte stream into requests. TCP keeps no
// silences between frames, so a frame's end is told from its function code
// (RequestPduLength): 03, 04, 06 and 0x25 frames are 8 bytes, 16 frames
// 9 bytes and the byte count. A frame is handed out only when its CRC holds.
//
// Whatever cannot start such a frame is dropped a byte at a time, and the
// search goes on from the next byte: a function the sensor does not know
// (its frame's end cannot be told, so it is never passed on and the client
// gets no reply, as from a sensor that did not answer), a write multiple
// registers whose counts disagree, a frame whose CRC is wrong. A frame inside
// garbage is still found.
//
// Holds at most one maximal frame (256 bytes): Feed takes only what fits.
class RtuRequestFramer {
public:
    // Bytes dropped so far, and in how many runs: a run ends when a frame
    // is handed out, so a client's one bad request counts once.
    struct Dropped {
        std::size_t bytes = 0;
        std::size_t runs = 0;
    };

    // Takes bytes up to the room left; returns how many.
    std::size_t Feed(std::span<const std::uint8_t> bytes);

    // The next request whose CRC holds, dropping what cannot start one;
    // nothing while more bytes are needed. `clientPaused`: the client has
    // gone quiet, so the bytes held are not the start of a frame still
    // coming and are dropped too, unless a good frame is among them.
    std::optional<std::vector<std::uint8_t>> Next(bool clientPaused = false);

    Dropped DroppedSoFar() const { return dropped_; }
    std::size_t Buffered() const { return end_ - begin_; }

private:
    void DropOne();

    std::array<std::uint8_t, kLongestRtuFrame> buffer_{};
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    Dropped dropped_;
    bool dropping_ = false;
};

}  // namespace gateway
