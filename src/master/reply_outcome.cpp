/*
 * Turns the bytes of one try into an outcome, then judges from that outcome and the first failed
 * check whether a repeat could help. ReplyComplete looks at a reply that may still be growing, so
 * it compares lengths only and leaves the other checks to ClassifyReply.
 */
#include "master/reply_outcome.h"

namespace master {

using protocol::ReplyFault;

ClassifiedReply ClassifyReply(const std::optional<protocol::ExpectedReply>& expected,
                              std::span<const std::uint8_t> reply)
{
    ClassifiedReply classified;
    if (!expected) {
        classified.check.length = reply.size();
        classified.outcome = reply.empty() ? Outcome::NoReply : Outcome::Answered;
        return classified;
    }
    classified.check = protocol::CheckReply(*expected, reply);
    switch (classified.check.FirstFault()) {
    case ReplyFault::None:
        classified.outcome = Outcome::Answered;
        break;
    case ReplyFault::NoReply:
        classified.outcome = Outcome::NoReply;
        break;
    case ReplyFault::Exception:
        classified.outcome = Outcome::Exception;
        break;
    default:
        classified.outcome = Outcome::Malformed;
        break;
    }
    return classified;
}

bool WorthRetrying(const ClassifiedReply& reply)
{
    if (reply.outcome == Outcome::NoReply)
        return true;
    // Malformed gathers the faults that have no case of their own in ClassifyReply, so the fault
    // itself has to be asked for again here.
    const ReplyFault fault = reply.check.FirstFault();
    return reply.outcome == Outcome::Malformed && (fault == ReplyFault::Length || fault == ReplyFault::Crc);
}

bool ReplyComplete(const protocol::ExpectedReply& expected, std::span<const std::uint8_t> received)
{
    // The awaited length is worked out anew from the bytes so far, since it can change with them.
    // One read may bring more than that, hence >= and not ==.
    return received.size() >= protocol::AwaitedLength(expected, received);
}

}  // namespace master
