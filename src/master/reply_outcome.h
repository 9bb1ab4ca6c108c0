#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "protocol/reply_check.h"

namespace master {

// How an exchange ended.
enum class Outcome {
    Answered,   // a reply that passed every check (or, with no expected shape, any bytes)
    NoReply,    // nothing came in time
    Malformed,  // a reply that failed a check: ReplyCheck::FirstFault() names it
    Exception,  // the device refused: ReplyCheck::exceptionCode says why
    LineFailed, // the line was closed, lost, or refused the request
};

// The reply as the caller sees it: its checks against the expected shape,
// and what they amount to. Without an expected shape any bytes are an answer.
struct ClassifiedReply {
    protocol::ReplyCheck check;
    Outcome outcome = Outcome::NoReply;
};

ClassifiedReply ClassifyReply(const std::optional<protocol::ExpectedReply>& expected,
                              std::span<const std::uint8_t> reply);

// Whether another try may bring a good reply: after silence, or bytes cut
// short or damaged on the line. A refusal or a wrong answer would only come
// again.
bool WorthRetrying(const ClassifiedReply& reply);

// Whether the bytes so far are the whole reply.
bool ReplyComplete(const protocol::ExpectedReply& expected, std::span<const std::uint8_t> received);

}  // namespace master
