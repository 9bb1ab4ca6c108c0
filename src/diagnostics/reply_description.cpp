/*
 * Turns a request and the bytes that answered it into lines of Chinese text for the operator.
 * DescribeReply runs one check of the reply and builds its lines from the verdicts, adding a line
 * only where the reply form has that part. The helpers keep no state and read bytes by index, so
 * the length must be settled before a byte is shown.
 */
#include "diagnostics/reply_description.h"

#include <QStringList>
#include <span>

#include "model/requests.h"
#include "protocol/byte_view.h"
#include "protocol/hex_text.h"

namespace diagnostics {

namespace {

// The fill character keeps two digits for small values: 5 gives 05 and 171 gives AB.
QString Hex(std::uint8_t byte)
{
    return QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
}

QString RequestLine(const protocol::Frame& request)
{
    return QStringLiteral("请求: %1").arg(QString::fromStdString(protocol::SentFrameText(request)).trimmed());
}

QString VerdictWord(protocol::Verdict verdict)
{
    // There is no default label, so a compiler can warn when a new verdict has no word yet.
    switch (verdict) {
    case protocol::Verdict::Right:
        return QStringLiteral("符合");
    case protocol::Verdict::Wrong:
        return QStringLiteral("不符");
    case protocol::Verdict::NotReceived:
        return QStringLiteral("未收到");
    case protocol::Verdict::NotApplicable:
        break;
    }
    return QStringLiteral("不适用");
}

QString FieldLine(const char* name, const QByteArray& reply, int index, protocol::Verdict verdict)
{
    // at() needs a valid index, so the size is tested first. A one-byte reply shows its address,
    // while index 1 gives 未收到 whatever the verdict says.
    if (reply.size() <= index)
        return QStringLiteral("%1: 未收到").arg(QString::fromUtf8(name));
    return QStringLiteral("%1: %2，%3").arg(QString::fromUtf8(name), Hex(std::uint8_t(reply.at(index))),
                                          VerdictWord(verdict));
}

QString CrcLine(protocol::Verdict crc)
{
    switch (crc) {
    case protocol::Verdict::Right:
        return QStringLiteral("CRC: 正确");
    case protocol::Verdict::Wrong:
        return QStringLiteral("CRC: 错误");
    // NotReceived and NotApplicable share the last line.
    default:
        break;
    }
    return QStringLiteral("CRC: 未收到");
}

QString SourceLine(ReplySource source, const protocol::ReplyCheck& check)
{
    if (source == ReplySource::ReceiveEvent)
        return QStringLiteral("最近的回复: %1 字节，应为 %2 字节").arg(check.length).arg(check.expectedLength);
    return QStringLiteral("最近的回复: 只到了 %1 / %2 字节（少于接收阈值，留在接收缓冲区中）")
        .arg(check.length)
        .arg(check.expectedLength);
}

}  // namespace

// The description and the totals in ReplyDiagnostics both go through this check, so they judge a
// reply by the same expectation.
protocol::ReplyCheck CheckAgainst(const protocol::Frame& request, const QByteArray& reply)
{
    return protocol::CheckReply(model::ExpectedReplyTo(request), protocol::ByteView(reply));
}

QString ExceptionText(std::uint8_t code)
{
    // A string_view need not end in a null, so the sizes are passed along with the data below.
    const std::string_view chinese = protocol::ExceptionMeaningChinese(code);
    const std::string_view english = protocol::ExceptionMeaning(code);
    return QStringLiteral("异常 %1: %2 (%3)")
        .arg(Hex(code), QString::fromUtf8(chinese.data(), qsizetype(chinese.size())),
             QString::fromUtf8(english.data(), qsizetype(english.size())));
}

QString DescribeReply(const protocol::Frame& request, const QByteArray& reply, ReplySource source)
{
    const protocol::ReplyCheck check = CheckAgainst(request, reply);
    QStringList lines{SourceLine(source, check), QStringLiteral("接收: %1").arg(QString::fromStdString(
                                                     protocol::ReceivedText(protocol::ByteView(reply))).trimmed()),
                      RequestLine(request), CrcLine(check.crc), FieldLine("地址", reply, 0, check.address)};
    // Reading byte 1 without a size test relies on isException being set only once the function
    // code has arrived.
    if (check.isException) {
        lines << QStringLiteral("功能码: %1，异常回复").arg(Hex(std::uint8_t(reply.at(1))));
        // The reply can break off before its code, so the code is tested apart from the exception
        // flag.
        lines << (check.exceptionCode ? ExceptionText(*check.exceptionCode) : QStringLiteral("异常码: 未收到"));
    } else {
        lines << FieldLine("功能码", reply, 1, check.function);
        // A verdict of NotApplicable drops the line altogether here and for the echo, so 不适用 is
        // not printed for a part this reply form lacks.
        if (check.byteCount != protocol::Verdict::NotApplicable)
            lines << FieldLine("字节数", reply, 2, check.byteCount);
        if (check.echo != protocol::Verdict::NotApplicable)
            lines << QStringLiteral("回显: %1").arg(VerdictWord(check.echo));
    }
    return lines.join(u'\n');
}

QString DescribeMissingReply(const protocol::Frame& request, int waitedMs)
{
    return QStringLiteral("最近的请求在 %1 ms 内没有回复\n%2").arg(waitedMs).arg(RequestLine(request));
}

QString DescribeReplyWithoutRequest(const QByteArray& reply)
{
    return QStringLiteral("收到 %1 字节，此前没有发出请求").arg(reply.size());
}

}  // namespace diagnostics
