/*
 * Describes the correct reply to a request, then judges received bytes against that description.
 * ReadReplyTo, EchoReplyTo and ByteBlockReply fill an ExpectedReply; CheckReply runs the checks
 * independently and stores their verdicts, and FirstFault reduces these to the one fault to
 * report. An exception reply changes both the awaited length and which checks apply. The table
 * near the end turns exception codes into text.
 */
#include "reply_check.h"

#include <algorithm>

#include "crc16.h"

namespace protocol {

namespace {

constexpr std::size_t kByteBlockOverhead = 5;  // address, function, byte count, CRC

// Joins two bytes, high byte first; index + 1 must still lie inside the frame.
std::uint16_t WordAt(const Frame& frame, std::size_t index)
{
    return static_cast<std::uint16_t>(frame[index] << 8 | frame[index + 1]);
}

Verdict Compare(bool received, bool right)
{
    if (!received)
        return Verdict::NotReceived;
    return right ? Verdict::Right : Verdict::Wrong;
}

Verdict CheckCrc(std::span<const std::uint8_t> bytes)
{
    // At least one byte besides the CRC, or there is nothing it could cover.
    if (bytes.size() < 3)
        return Verdict::NotReceived;
    return CrcHolds(bytes) ? Verdict::Right : Verdict::Wrong;
}

Verdict CheckAddress(const ExpectedReply& expected, std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        return Verdict::NotReceived;
    const auto& allowed = expected.addresses;
    // An empty list accepts any sender, so the search only decides when addresses were given.
    return Compare(true, allowed.empty() || std::find(allowed.begin(), allowed.end(), bytes[0]) != allowed.end());
}

// Compares only the six body bytes; the CRC behind them has its own check. An exception reply
// carries a code instead of the echo, so the check does not apply to it.
Verdict CheckEcho(const ExpectedReply& expected, std::span<const std::uint8_t> bytes, bool isException)
{
    if (!expected.echo || isException)
        return Verdict::NotApplicable;
    const Body& body = *expected.echo;
    if (bytes.size() < body.size())
        return Verdict::NotReceived;
    return Compare(true, std::equal(body.begin(), body.end(), bytes.begin()));
}

Verdict CheckByteCount(const ExpectedReply& expected, std::span<const std::uint8_t> bytes, bool isException)
{
    if (isException || expected.echo)
        return Verdict::NotApplicable;
    if (bytes.size() < 3)
        return Verdict::NotReceived;
    // An expected reply without a byte count makes this Wrong, whatever byte 2 holds.
    return Compare(true, expected.byteCount && bytes[2] == *expected.byteCount);
}

}  // namespace

ExpectedReply ReadReplyTo(const Frame& request)
{
    // Body bytes 4 and 5 hold the register count: 13 registers give 26 data bytes and a reply of
    // 31.
    const std::size_t registers = WordAt(request, 4);
    const std::size_t byteCount = 2 * registers;
    ExpectedReply expected{{request[0]}, request[1], std::nullopt, byteCount + kByteBlockOverhead, std::nullopt};
    // The field is one byte: 127 registers (254) still fit, while 128 (256) leave it unset and the
    // byte count check then fails.
    if (byteCount <= 0xFF)
        expected.byteCount = static_cast<std::uint8_t>(byteCount);
    return expected;
}

ExpectedReply EchoReplyTo(const Frame& request)
{
    Body body{};
    std::copy_n(request.begin(), body.size(), body.begin());
    return {{request[0]}, request[1], std::nullopt, request.size(), body};
}

ExpectedReply ByteBlockReply(std::vector<std::uint8_t> addresses, std::uint8_t function, std::uint8_t byteCount)
{
    return {std::move(addresses), function, byteCount, byteCount + kByteBlockOverhead, std::nullopt};
}

std::size_t AwaitedLength(const ExpectedReply& expected, std::span<const std::uint8_t> received)
{
    // With function 0x03 awaited, a second byte of 0x83 shortens the wait to five bytes. Until
    // that byte has come, the full length stands.
    if (received.size() >= 2 && received[1] == (expected.function | kExceptionFlag))
        return kExceptionReplyLength;
    return expected.length;
}

ReplyCheck CheckReply(const ExpectedReply& expected, std::span<const std::uint8_t> received)
{
    ReplyCheck check;
    check.length = received.size();
    check.expectedLength = AwaitedLength(expected, received);
    check.isException = received.size() >= 2 && received[1] == (expected.function | kExceptionFlag);
    // The code may still be outstanding when the flagged function byte is already here, so it
    // stays unset until byte 2 arrives.
    if (check.isException && received.size() >= 3)
        check.exceptionCode = received[2];

    check.lengthVerdict = Compare(!received.empty(), check.length == check.expectedLength);
    check.crc = CheckCrc(received);
    check.address = CheckAddress(expected, received);
    // The size is tested again in the second argument because both arguments are evaluated before
    // Compare runs; without it a one-byte reply would be read past its end.
    check.function = Compare(received.size() >= 2, received.size() >= 2 && received[1] == expected.function);
    check.byteCount = CheckByteCount(expected, received, check.isException);
    check.echo = CheckEcho(expected, received, check.isException);
    return check;
}

// The order matters: length and CRC come first, since the fields of a cut or damaged reply mean
// little.
ReplyFault ReplyCheck::FirstFault() const
{
    if (length == 0)
        return ReplyFault::NoReply;
    if (lengthVerdict != Verdict::Right)
        return ReplyFault::Length;
    if (crc != Verdict::Right)
        return ReplyFault::Crc;
    if (address != Verdict::Right)
        return ReplyFault::Address;
    // Must come before the function test: an exception's function byte has the high bit set, so
    // its function verdict is Wrong and would hide the exception.
    if (isException)
        return ReplyFault::Exception;
    if (function != Verdict::Right)
        return ReplyFault::Function;
    // NotApplicable passes here, as for an echoed write, which has no byte count.
    if (byteCount == Verdict::Wrong || byteCount == Verdict::NotReceived)
        return ReplyFault::ByteCount;
    if (echo == Verdict::Wrong || echo == Verdict::NotReceived)
        return ReplyFault::Echo;
    return ReplyFault::None;
}

// The English meanings are also the source texts of the command line's
// translation: lupdate knows this marker, which leaves the text as it is.
#define TRANSLATION_SOURCE(context, text) text

namespace {

struct ExceptionMeaningRow {
    std::uint8_t code;
    std::string_view english;
    std::string_view chinese;
};

// The codes have gaps (0x07 and 0x09), so rows are found by their code and not by position.
constexpr ExceptionMeaningRow kExceptionMeanings[] = {
    {0x01, TRANSLATION_SOURCE("cli", "illegal function"), "非法功能"},
    {0x02, TRANSLATION_SOURCE("cli", "illegal data address"), "非法数据地址"},
    {0x03, TRANSLATION_SOURCE("cli", "illegal data value"), "非法数据值"},
    {0x04, TRANSLATION_SOURCE("cli", "server device failure"), "从站设备故障"},
    {0x05, TRANSLATION_SOURCE("cli", "acknowledge"), "已确认，处理中"},
    {0x06, TRANSLATION_SOURCE("cli", "server device busy"), "从站设备忙"},
    {0x08, TRANSLATION_SOURCE("cli", "memory parity error"), "存储奇偶性差错"},
    {0x0A, TRANSLATION_SOURCE("cli", "gateway path unavailable"), "网关路径不可用"},
    {0x0B, TRANSLATION_SOURCE("cli", "gateway target device failed to respond"), "网关目标设备无响应"},
};

// Kept outside the table, so its code 0 is never matched; it serves every code the search misses.
constexpr ExceptionMeaningRow kUnknownException{0, TRANSLATION_SOURCE("cli", "unknown exception code"), "未知异常码"};

const ExceptionMeaningRow& MeaningRow(std::uint8_t code)
{
    for (const ExceptionMeaningRow& row : kExceptionMeanings)
        if (row.code == code)
            return row;
    return kUnknownException;
}

}  // namespace

std::string_view ExceptionMeaning(std::uint8_t code)
{
    return MeaningRow(code).english;
}

std::string_view ExceptionMeaningChinese(std::uint8_t code)
{
    return MeaningRow(code).chinese;
}

}  // namespace protocol
