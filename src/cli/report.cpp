/*
 * Turns exchanges into messages and exit codes, and formats text for the terminal, CSV and JSON.
 * ReportFault decides the exit code and takes its wording from FaultText; both look at a lost line
 * first and then at the first fault of the reply check. The remaining functions are stateless
 * helpers that return new strings and leave line ends to the caller.
 */
#include "cli/report.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include "cli/exit_codes.h"

namespace cli {

namespace {

using protocol::ReplyFault;

// Pads to at least two digits: 11 becomes "0B".
QString Hex2(int value)
{
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

// Gives "?" when the reply is too short to hold the byte, so a message can still be built from a
// truncated reply.
QString Byte(const QByteArray& reply, int index)
{
    return index < reply.size() ? Hex2(static_cast<std::uint8_t>(reply.at(index))) : QStringLiteral("?");
}

}  // namespace


// The meaning is passed on as a C string, so the text behind data() must be null-terminated.
QString ExceptionMeaningText(std::uint8_t code)
{
    // The protocol's English meaning is the source text of the translation.
    return QCoreApplication::translate("cli", protocol::ExceptionMeaning(code).data());
}

QString FaultText(const Exchange& exchange)
{
    const protocol::ReplyCheck& check = exchange.check;
    const QByteArray& reply = exchange.reply;
    // Comes before the check because a lost line leaves an exchange checked against an empty
    // reply, which would hide the real cause.
    if (!exchange.lineLost.isEmpty())
        return QCoreApplication::translate("cli", "the line was lost: %1").arg(exchange.lineLost);
    switch (check.FirstFault()) {
    case ReplyFault::None:
        return {};
    case ReplyFault::NoReply:
        return QCoreApplication::translate("cli", "no reply (tries: %1)").arg(exchange.tries);
    case ReplyFault::Length:
        return QCoreApplication::translate("cli", "malformed reply: %1 bytes instead of %2").arg(check.length).arg(check.expectedLength);
    case ReplyFault::Crc:
        return QCoreApplication::translate("cli", "malformed reply: CRC check failed");
    case ReplyFault::Address:
        return QCoreApplication::translate("cli", "malformed reply: it comes from address %1").arg(static_cast<std::uint8_t>(reply.at(0)));
    case ReplyFault::Exception: {
        const std::uint8_t code = check.exceptionCode.value_or(0);
        return QCoreApplication::translate("cli", "exception reply: code %1, %2").arg(Hex2(code), ExceptionMeaningText(code));
    }
    case ReplyFault::Function:
        return QCoreApplication::translate("cli", "malformed reply: function code %1").arg(Byte(reply, 1));
    case ReplyFault::ByteCount:
        return QCoreApplication::translate("cli", "malformed reply: byte count %1").arg(Byte(reply, 2));
    case ReplyFault::Echo:
        return QCoreApplication::translate("cli", "malformed reply: it does not repeat the write");
    }
    return {};
}

int ReportFault(const Exchange& exchange, QTextStream& err)
{
    if (!exchange.lineLost.isEmpty()) {
        err << FaultText(exchange) << Qt::endl;
        return kPortUnavailable;
    }
    const ReplyFault fault = exchange.check.FirstFault();
    if (fault == ReplyFault::None)
        return kSuccess;
    err << FaultText(exchange);
    // The raw bytes follow the reason in brackets, for exception replies too; with no bytes the
    // brackets are left out.
    if (!exchange.reply.isEmpty())
        err << " [" << HexText(exchange.reply) << ']';
    err << Qt::endl;
    if (fault == ReplyFault::NoReply)
        return kNoReply;
    if (fault == ReplyFault::Exception)
        return kExceptionReply;
    // Length, CRC, address, function, byte count and echo faults all share this code.
    return kMalformedReply;
}

QString HexText(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

QString CsvField(const QString& text)
{
    // Text without a comma, quote or newline passes unchanged. Otherwise inner quotes are doubled
    // and the whole is enclosed: a"b becomes "a""b".
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString CsvRow(const QStringList& fields)
{
    QStringList quoted;
    for (const QString& field : fields)
        quoted.append(CsvField(field));
    return quoted.join(QLatin1Char(','));
}

int DisplayWidth(const QString& text)
{
    int width = 0;
    // Counts two columns from 0x1100 upwards, except for the degree Celsius sign 0x2103, which
    // counts one: "25℃" is 3 wide.
    for (const QChar c : text)
        width += c.unicode() >= 0x1100 && c.unicode() != 0x2103 ? 2 : 1;
    return width;
}

QString PadRight(const QString& text, int columns)
{
    const int width = DisplayWidth(text);
    // Text that is already wide enough is returned whole, never cut. "25℃" padded to 5 columns
    // gets two blanks.
    return width >= columns ? text : text + QString(columns - width, QLatin1Char(' '));
}

QString JsonString(const QString& text)
{
    // A one-element array is the shortest way to QJsonDocument's escaping.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // Drops the array's brackets and keeps the quotes: the five bytes ["a"] become the three bytes
    // "a".
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

}  // namespace cli
