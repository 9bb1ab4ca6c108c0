/*
 * Gathers the bytes of one try at a time and tells from their number and the expected shape what
 * can end the reply. StartTry clears the buffers and opens the try, Take feeds it and returns the
 * progress, and EndTry hands the bytes out classified and closes it. Bytes that come outside a try
 * only move the time of the last activity, from which QuietFor measures.
 */
#include "master/reply_receiver.h"

#include <algorithm>
#include <utility>

#include "protocol/byte_view.h"

namespace master {

namespace {

std::chrono::microseconds Micros(ReplyReceiver::Clock::duration duration)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(duration);
}

}  // namespace

void ReplyReceiver::StartTry(const std::optional<protocol::ExpectedReply>& expected, bool endAtSilence,
                             Clock::time_point sentAt)
{
    expected_ = expected;
    endAtSilence_ = endAtSilence;
    inTry_ = true;
    reply_.clear();
    surplus_.clear();
    sentAt_ = sentAt;
    lastReplyByte_ = sentAt;
    lastActivity_ = sentAt;
}

ReplyReceiver::Progress ReplyReceiver::Take(const QByteArray& bytes, Clock::time_point now)
{
    if (!inTry_) {
        TakeStray(bytes, now);
        return Progress::Waiting;
    }
    if (bytes.isEmpty())
        return Current();
    lastActivity_ = now;
    // Asked before the new bytes are added: what follows a complete reply goes to the surplus and
    // leaves lastReplyByte_ alone, so it does not lengthen the latency.
    if (Current() == Progress::Complete) {
        surplus_ += bytes;
        return Progress::Complete;
    }
    lastReplyByte_ = now;
    // With 250 bytes held, a read of 10 gives 6 to the reply and 4 to the surplus. Bytes past the
    // awaited length but within the same read stay in the reply, where the length check can see
    // them.
    const qsizetype room = kMaxFrameBytes - reply_.size();
    reply_ += bytes.left(room);
    surplus_ += bytes.mid(room);
    return Current();
}

ReplyReceiver::Progress ReplyReceiver::Current() const
{
    if (reply_.isEmpty())
        return Progress::Waiting;
    if (reply_.size() >= kMaxFrameBytes || (expected_ && ReplyComplete(*expected_, protocol::ByteView(reply_))))
        return Progress::Complete;
    // Once a reply of unknown length has begun, only its end is awaited.
    if (endAtSilence_ || !expected_)
        return Progress::AwaitingSilence;
    return Progress::Waiting;
}

std::size_t ReplyReceiver::BytesStillDue() const
{
    if (!inTry_ || !expected_ || endAtSilence_ || Current() == Progress::Complete)
        return 0;
    std::size_t awaited = protocol::AwaitedLength(*expected_, protocol::ByteView(reply_));
    if (reply_.size() < 2)
        awaited = std::min(awaited, protocol::kExceptionReplyLength);
    const auto received = static_cast<std::size_t>(reply_.size());
    // Both counts are unsigned, so the comparison keeps the difference from wrapping round.
    return awaited > received ? awaited - received : 0;
}

TryReply ReplyReceiver::EndTry(Clock::time_point now)
{
    TryReply ended;
    ended.bytes = std::exchange(reply_, QByteArray());
    ended.surplus = std::exchange(surplus_, QByteArray());
    // Reads ended.bytes because reply_ has already been emptied above.
    ended.classified = ClassifyReply(expected_, protocol::ByteView(ended.bytes));
    ended.latency = Micros((ended.bytes.isEmpty() ? now : lastReplyByte_) - sentAt_);
    inTry_ = false;
    return ended;
}

void ReplyReceiver::TakeStray(const QByteArray& bytes, Clock::time_point now)
{
    if (!bytes.isEmpty())
        lastActivity_ = now;
}

std::chrono::microseconds ReplyReceiver::QuietFor(Clock::time_point now) const
{
    return Micros(now - lastActivity_);
}

}  // namespace master
