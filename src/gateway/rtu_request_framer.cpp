/*
 * Finds RTU requests in a byte stream by trying each position as the start of a frame. The bytes
 * held lie between begin_ and end_: Feed appends at the end, while Next moves the beginning past a
 * good frame or past one byte that cannot start one.
 */
#include "gateway/rtu_request_framer.h"

#include <algorithm>
#include <cstring>

#include "protocol/crc16.h"

namespace gateway {

std::size_t RtuRequestFramer::Feed(std::span<const std::uint8_t> bytes)
{
    // Moving the held bytes to the front puts all the free room behind them, where the copy goes.
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    const std::size_t taken = std::min(bytes.size(), buffer_.size() - end_);
    std::copy_n(bytes.begin(), taken, buffer_.begin() + static_cast<std::ptrdiff_t>(end_));
    end_ += taken;
    return taken;
}

void RtuRequestFramer::DropOne()
{
    ++begin_;
    ++dropped_.bytes;
    // Only the first byte dropped after a good frame opens a new run.
    if (!dropping_)
        ++dropped_.runs;
    dropping_ = true;
}

std::optional<std::vector<std::uint8_t>> RtuRequestFramer::Next(bool clientPaused)
{
    while (begin_ < end_) {
        const std::span<const std::uint8_t> held{buffer_.data() + begin_, end_ - begin_};
        const PduLength pdu = RequestPduLength(held.subspan(1));
        const bool waitForMore = pdu.status == PduLength::Status::NeedMore
            || (pdu.status == PduLength::Status::Known && held.size() < 1 + pdu.length + 2);
        // Once the client has paused, an incomplete start is dropped instead, and a shorter whole
        // frame behind it can still be found.
        if (waitForMore && !clientPaused)
            return std::nullopt;
        if (pdu.status == PduLength::Status::Known && !waitForMore) {
            const auto frame = held.first(1 + pdu.length + 2);
            if (protocol::CrcHolds(frame)) {
                begin_ += frame.size();
                dropping_ = false;
                return std::vector<std::uint8_t>(frame.begin(), frame.end());
            }
        }
        DropOne();
    }
    return std::nullopt;
}

}  // namespace gateway
