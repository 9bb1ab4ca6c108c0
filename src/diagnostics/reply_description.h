#pragma once

#include <QByteArray>
#include <QString>

#include "protocol/frame.h"
#include "protocol/reply_check.h"

namespace diagnostics {

// How a reply came to be looked at: taken by a receive event, or found
// waiting in the receive buffer below the threshold once its line time had passed.
enum class ReplySource { ReceiveEvent, WaitingInBuffer };

// The operator's description of a reply against the request that was
// pending: length, CRC, address, function code, byte count, and for an
// exception reply its code and meaning. Several lines.
QString DescribeReply(const protocol::Frame& request, const QByteArray& reply, ReplySource source);
QString DescribeMissingReply(const protocol::Frame& request, int waitedMs);
QString DescribeReplyWithoutRequest(const QByteArray& reply);

protocol::ReplyCheck CheckAgainst(const protocol::Frame& request, const QByteArray& reply);

// The meaning of a Modbus exception code in Chinese, with the English term.
QString ExceptionText(std::uint8_t code);

}  // namespace diagnostics
