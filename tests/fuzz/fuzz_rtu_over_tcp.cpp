// The RTU-over-TCP request framer on an arbitrary stream, in chunks the input
// chooses, with the client pausing now and then. Every frame handed out has
// a good CRC and the length its function gives, and is the stream's bytes
// right after what went before; every byte fed is handed out, dropped or
// still held, and no more than one frame is held.
//
// Input: a byte N; 0xFF the client pauses; otherwise N bytes follow.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "gateway/rtu_request_framer.h"
#include "protocol/byte_view.h"
#include "protocol/crc16.h"

namespace {

constexpr std::uint8_t kPause = 0xFF;

void Check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

class Driver {
public:
    void Feed(std::span<const std::uint8_t> bytes)
    {
        while (!bytes.empty()) {
            const std::size_t taken = framer_.Feed(bytes);
            Check(taken > 0);
            fed_.insert(fed_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
            bytes = bytes.subspan(taken);
            Check(framer_.Buffered() <= gateway::kLongestRtuFrame);
            TakeFrames(false);
        }
    }

    void TakeFrames(bool paused)
    {
        while (const auto frame = framer_.Next(paused))
            CheckFrame(*frame);
        const auto dropped = framer_.DroppedSoFar();
        Check(fed_.size() == handedOut_ + dropped.bytes + framer_.Buffered());
        Check(dropped.runs <= dropped.bytes);
        if (paused)
            Check(framer_.Buffered() == 0);
    }

private:
    void CheckFrame(const std::vector<std::uint8_t>& frame)
    {
        Check(protocol::CrcHolds(frame) && frame.size() <= gateway::kLongestRtuFrame);
        const gateway::PduLength shape = gateway::RequestPduLength(std::span(frame).subspan(1));
        Check(shape.status == gateway::PduLength::Status::Known && frame.size() == 1 + shape.length + 2);
        const std::size_t at = handedOut_ + framer_.DroppedSoFar().bytes;
        Check(at + frame.size() <= fed_.size() && std::equal(frame.begin(), frame.end(), fed_.begin() + static_cast<std::ptrdiff_t>(at)));
        handedOut_ += frame.size();
    }

    gateway::RtuRequestFramer framer_;
    std::vector<std::uint8_t> fed_;
    std::size_t handedOut_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    Driver driver;
    while (!input.Empty()) {
        const std::uint8_t event = input.Byte();
        if (event == kPause)
            driver.TakeFrames(true);
        else
            driver.Feed(protocol::ByteView(input.Bytes(event)));
    }
    driver.TakeFrames(true);
    return 0;
}
