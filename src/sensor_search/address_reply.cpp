/*
 * Builds the address query and judges the replies to it. The query frame and the expected answer
 * are each built on first use and then kept, and the functions here share them, so the length
 * waited for and the check applied belong to the same query that is sent.
 */
#include "sensor_search/address_reply.h"

#include <chrono>

#include "model/requests.h"
#include "protocol/byte_view.h"
#include "protocol/frame.h"
#include "protocol/line_time.h"
#include "protocol/reply_check.h"
#include "protocol/reply_views.h"

namespace sensorsearch {

namespace {

const protocol::Frame& QueryFrame()
{
    static const protocol::Frame frame = protocol::AssembleFrame(model::AddressQueryBody());
    return frame;
}

const protocol::ExpectedReply& ExpectedAnswer()
{
    static const protocol::ExpectedReply expected = model::ExpectedReplyTo(QueryFrame());
    return expected;
}

}  // namespace

QByteArray AddressQuery()
{
    return protocol::CopyBytes<QByteArray>(QueryFrame());
}

int AddressReplyLength()
{
    return static_cast<int>(ExpectedAnswer().length);
}

std::optional<std::uint8_t> AddressFromReply(const QByteArray& reply)
{
    // Has to come before first() below, which needs at least that many bytes; an empty reply ends
    // here too.
    if (reply.size() < AddressReplyLength())
        return std::nullopt;
    // What follows a whole reply is another matter: noise, or a second device.
    const auto bytes = protocol::ByteView(reply).first(ExpectedAnswer().length);
    const protocol::ReplyCheck check = protocol::CheckReply(ExpectedAnswer(), bytes);
    if (check.FirstFault() != protocol::ReplyFault::None)
        return std::nullopt;
    return protocol::ReportedAddress(bytes);
}

int LineTimeMs(int bytes, int baud)
{
    const auto time = protocol::LineTime(static_cast<std::size_t>(bytes), baud);
    // Rounding down would cut a wait short: 8 bytes at 9600 baud take 8.33 ms, which becomes 9.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(time).count());
}

}  // namespace sensorsearch
