/*
 * Follows one request at a time: starting a new one settles the last, sending arms a timer, and a
 * taken reply or the timer's look at the buffer concludes it. OnRequestStarting must come before
 * the receive buffer is emptied, and OnRequestSent after the write. pending_, concluded_ and
 * lookedAt_ carry the request's progress between these calls.
 */
#include "diagnostics/reply_diagnostics.h"

#include <chrono>

#include "diagnostics/reply_description.h"
#include "model/requests.h"
#include "protocol/line_time.h"

namespace diagnostics {

ReplyDiagnostics::ReplyDiagnostics(PeekInput peekInput, LineRate lineRate, QObject* parent)
    : QObject(parent), peekInput_(std::move(peekInput)), lineRate_(std::move(lineRate))
{
    lineTimer_.setSingleShot(true);
    connect(&lineTimer_, &QTimer::timeout, this, &ReplyDiagnostics::OnLineTimePassed);
}

void ReplyDiagnostics::OnRequestStarting()
{
    lineTimer_.stop();
    // A request whose timer found nothing is still open here, so it is counted as unanswered once,
    // or by the bytes that came since.
    if (pending_ && !concluded_) {
        // The bytes still waiting are discarded by the send that follows.
        const QByteArray waiting = peekInput_();
        if (waiting.isEmpty()) {
            ++totals_.unanswered;
        } else {
            Count(waiting);
            SetDescription(DescribeReply(*pending_, waiting, ReplySource::WaitingInBuffer));
        }
    }
    // Until the next OnRequestSent, a reply is described as having no request and is not counted.
    pending_.reset();
}

void ReplyDiagnostics::OnRequestSent(const protocol::Frame& request)
{
    pending_ = request;
    concluded_ = false;
    lookedAt_.clear();
    const std::size_t replyLength = model::ExpectedReplyTo(request).length;
    // The rate is asked for at each send, so a changed rate applies from the next request.
    const auto lineTime = protocol::LineTime(request.size() + replyLength, lineRate_());
    // Rounding up keeps the wait from ending early: 34.4 ms becomes 35, and the margin makes it
    // 135.
    lineTimer_.start(int(std::chrono::ceil<std::chrono::milliseconds>(lineTime).count()) + kMarginMs);
}

void ReplyDiagnostics::OnReplyTaken(const QByteArray& reply)
{
    if (!pending_) {
        SetDescription(DescribeReplyWithoutRequest(reply));
        return;
    }
    // On a busy machine, or with a late sensor, the look at the buffer can
    // come first; the reply it counted is then taken here, perhaps completed,
    // and must not count twice.
    if (lookedAt_.isEmpty() || !reply.startsWith(lookedAt_))
        Count(reply);
    // Once cleared, a further reply to the same request is counted separately.
    lookedAt_.clear();
    concluded_ = true;
    lineTimer_.stop();
    SetDescription(DescribeReply(*pending_, reply, ReplySource::ReceiveEvent));
}

void ReplyDiagnostics::OnLineTimePassed()
{
    if (!pending_ || concluded_)
        return;
    const QByteArray waiting = peekInput_();
    // Silence concludes nothing: a late reply can still be counted, and the unanswered total waits
    // for the next request.
    if (waiting.isEmpty()) {
        SetDescription(DescribeMissingReply(*pending_, lineTimer_.interval()));
        return;
    }
    Count(waiting);
    concluded_ = true;
    lookedAt_ = waiting;
    SetDescription(DescribeReply(*pending_, waiting, ReplySource::WaitingInBuffer));
}

void ReplyDiagnostics::Count(const QByteArray& reply)
{
    // Callers must have tested pending_. The tests below are independent, so one reply can raise
    // several totals.
    const protocol::ReplyCheck check = CheckAgainst(*pending_, reply);
    ++totals_.replies;
    if (check.crc == protocol::Verdict::Wrong)
        ++totals_.crcErrors;
    if (check.isException)
        ++totals_.exceptionReplies;
    if (check.lengthVerdict == protocol::Verdict::Wrong)
        ++totals_.unexpectedLengths;
}

void ReplyDiagnostics::SetDescription(const QString& description)
{
    // Stored before the signal, so a slot that calls Description() gets the new text.
    description_ = description;
    emit DescriptionChanged(description_);
}

}  // namespace diagnostics
