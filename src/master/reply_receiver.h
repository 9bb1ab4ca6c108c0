#pragma once

#include <QByteArray>
#include <chrono>
#include <optional>

#include "master/reply_outcome.h"
#include "protocol/reply_check.h"

namespace master {

// The longest Modbus RTU frame; more is noise, not a reply.
constexpr qsizetype kMaxFrameBytes = 256;

// What one try brought.
struct TryReply {
    QByteArray bytes;    // the reply, at most kMaxFrameBytes
    QByteArray surplus;  // came after the reply was complete: past the longest frame, in the same read
    ClassifiedReply classified;
    std::chrono::microseconds latency{0};  // from the write to the reply's last byte, or to the end of a silent try
};

// The receiving side of the master, with no timers of its own: it gathers the
// bytes of each try, says when the reply is complete or only a silence can
// end it, classifies what came, and keeps the time of the last byte on the
// line for the quiet before the next request. The master owns the clock and
// the timers: it passes the time in, and ends the try when its time-out or
// the silence after the reply has passed.
class ReplyReceiver {
public:
    using Clock = std::chrono::steady_clock;

    enum class Progress {
        Waiting,          // no byte yet, or part of a reply of known length: the time-out runs on
        AwaitingSilence,  // a reply that ends at a silence has begun: only that silence ends it now
        Complete,         // the awaited length or the longest frame has come
    };

    // The line is taken to have been busy until `lineBusyUntil`: nothing is
    // known of what was on it before.
    explicit ReplyReceiver(Clock::time_point lineBusyUntil) : lastActivity_(lineBusyUntil) {}

    // A request went out at `sentAt`; the bytes from now on are its reply.
    void StartTry(const std::optional<protocol::ExpectedReply>& expected, bool endAtSilence, Clock::time_point sentAt);
    bool InTry() const { return inTry_; }
    // Bytes read off the line. Outside a try they are stray bytes; after the
    // reply is complete, its surplus.
    Progress Take(const QByteArray& bytes, Clock::time_point now);
    // The try is over: its reply was complete, its time-out or its silence
    // passed. `now` is the end of a try that brought nothing.
    TryReply EndTry(Clock::time_point now);

    // The fewest bytes that can still complete the reply under way, where
    // only its length can: until its function byte has come it may be an
    // exception reply, the shortest. 0 when none are due, or a silence may
    // end the reply.
    std::size_t BytesStillDue() const;

    // Bytes that belong to no try: they are nobody's reply, but the line was busy.
    void TakeStray(const QByteArray& bytes, Clock::time_point now);
    std::chrono::microseconds QuietFor(Clock::time_point now) const;

private:
    Progress Current() const;

    std::optional<protocol::ExpectedReply> expected_;
    bool endAtSilence_ = false;
    bool inTry_ = false;
    QByteArray reply_;
    QByteArray surplus_;
    Clock::time_point sentAt_;
    Clock::time_point lastReplyByte_;
    Clock::time_point lastActivity_;
};

}  // namespace master
