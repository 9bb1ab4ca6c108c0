#include <QCoreApplication>
#include <QRegularExpression>

#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/report.h"
#include "model/register_map.h"
#include "model/requests.h"
#include "protocol/byte_view.h"
#include "protocol/requests.h"

namespace cli {

namespace {

// "01 03 00 00", "01030000" or "0x01 0x03": pairs of hex digits.
std::optional<QByteArray> ParseHex(const QStringList& args)
{
    QString digits = args.join(QString());
    digits.remove(QRegularExpression(QStringLiteral("0[xX]")));
    digits.remove(QRegularExpression(QStringLiteral("[\\s:,]")));
    static const QRegularExpression hexOnly(QStringLiteral("^([0-9A-Fa-f]{2})+$"));
    if (!hexOnly.match(digits).hasMatch())
        return std::nullopt;
    return QByteArray::fromHex(digits.toLatin1());
}

// Functions whose replies this program knows: read holding and input
// registers, write single register, the address query.
bool KnownFunction(std::uint8_t function)
{
    return function == protocol::kReadHoldingRegisters || function == 0x04 ||
           function == protocol::kWriteSingleRegister || function == model::kAddressQueryFunction;
}

// A reply to a request of unknown form: it must come, with a good CRC, and
// may be an exception reply.
int JudgeAnyReply(const QByteArray& request, Exchange& exchange, QTextStream& err)
{
    protocol::ExpectedReply anyReply;
    anyReply.function = request.size() >= 2 ? static_cast<std::uint8_t>(request.at(1)) : 0;
    anyReply.length = static_cast<std::size_t>(exchange.reply.size());
    exchange.check = protocol::CheckReply(anyReply, protocol::ByteView(exchange.reply));
    if (exchange.reply.isEmpty() || exchange.check.isException)
        return ReportFault(exchange, err);
    if (exchange.check.crc != protocol::Verdict::Right) {
        err << QCoreApplication::translate("cli", "malformed reply: CRC check failed") << Qt::endl;
        return kMalformedReply;
    }
    return kSuccess;
}

}  // namespace

int RunRaw(Context& context)
{
    auto bytes = ParseHex(context.line.arguments);
    if (!bytes || bytes->isEmpty()) {
        context.err << QCoreApplication::translate("cli", "raw needs bytes in hex, for example: raw 01 03 00 00 00 05") << Qt::endl;
        return kUsage;
    }
    if (!context.line.noCrc)
        protocol::AppendCrc(*bytes);

    // A request of this sensor's kind gets the full reply check; any other
    // is only checked for a reply, its CRC and an exception.
    std::optional<protocol::ExpectedReply> expected;
    protocol::Frame frame{};
    if (bytes->size() == static_cast<qsizetype>(frame.size()) && KnownFunction(static_cast<std::uint8_t>(bytes->at(1)))) {
        std::copy(bytes->begin(), bytes->end(), frame.begin());
        expected = model::ExpectedReplyTo(frame);
    }
    Exchange exchange;
    exchange.tries = 1;
    exchange.reply = context.link.SendRaw(*bytes, expected);
    if (!exchange.reply.isEmpty())
        context.out << HexText(exchange.reply) << Qt::endl;
    if (expected) {
        exchange.check = protocol::CheckReply(*expected, protocol::ByteView(exchange.reply));
        return ReportFault(exchange, context.err);
    }
    return JudgeAnyReply(*bytes, exchange, context.err);
}

}  // namespace cli
