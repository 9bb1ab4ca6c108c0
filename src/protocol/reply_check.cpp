#include "reply_check.h"

#include <algorithm>

#include "crc16.h"
#include "request_catalogue.h"

namespace protocol {

namespace {

constexpr std::uint8_t kReadAddressRegisterLow = 0x00;
constexpr std::size_t kByteBlockOverhead = 5;  // address, function, byte count, CRC

std::uint16_t WordAt(const Frame& frame, std::size_t index)
{
    return static_cast<std::uint16_t>(frame[index] << 8 | frame[index + 1]);
}

ExpectedReply OneByteBlock(std::vector<std::uint8_t> addresses, std::uint8_t function)
{
    return {std::move(addresses), function, 1, 1 + kByteBlockOverhead, std::nullopt};
}

ExpectedReply ReadReply(const Frame& request)
{
    const std::size_t registers = WordAt(request, 4);
    const std::size_t byteCount = 2 * registers;
    ExpectedReply expected{{request[0]}, request[1], std::nullopt, byteCount + kByteBlockOverhead, std::nullopt};
    if (byteCount <= 0xFF)
        expected.byteCount = static_cast<std::uint8_t>(byteCount);
    return expected;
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
    const std::size_t covered = bytes.size() - 2;
    const std::uint16_t crc = Crc16Value(bytes.data(), covered);
    const bool right = bytes[covered] == (crc & 0xFF) && bytes[covered + 1] == (crc >> 8);
    return right ? Verdict::Right : Verdict::Wrong;
}

Verdict CheckAddress(const ExpectedReply& expected, std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        return Verdict::NotReceived;
    const auto& allowed = expected.addresses;
    return Compare(true, allowed.empty() || std::find(allowed.begin(), allowed.end(), bytes[0]) != allowed.end());
}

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
    return Compare(true, expected.byteCount && bytes[2] == *expected.byteCount);
}

}  // namespace

ExpectedReply ExpectedReplyTo(const Frame& request)
{
    const std::uint8_t function = request[1];
    if (function == kAddressQueryFunction)
        return OneByteBlock({}, function);
    if (function == kWriteSingleRegister && request[2] == kAddressRegisterHigh && request[3] == kReadAddressRegisterLow)
        return OneByteBlock({request[5], request[0]}, function);
    if (function == kWriteSingleRegister) {
        Body body{};
        std::copy_n(request.begin(), body.size(), body.begin());
        return {{request[0]}, function, std::nullopt, request.size(), body};
    }
    return ReadReply(request);
}

std::size_t AwaitedLength(const ExpectedReply& expected, std::span<const std::uint8_t> received)
{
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
    if (check.isException && received.size() >= 3)
        check.exceptionCode = received[2];

    check.lengthVerdict = Compare(!received.empty(), check.length == check.expectedLength);
    check.crc = CheckCrc(received);
    check.address = CheckAddress(expected, received);
    check.function = Compare(received.size() >= 2, received.size() >= 2 && received[1] == expected.function);
    check.byteCount = CheckByteCount(expected, received, check.isException);
    check.echo = CheckEcho(expected, received, check.isException);
    return check;
}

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
    if (isException)
        return ReplyFault::Exception;
    if (function != Verdict::Right)
        return ReplyFault::Function;
    if (byteCount == Verdict::Wrong || byteCount == Verdict::NotReceived)
        return ReplyFault::ByteCount;
    if (echo == Verdict::Wrong || echo == Verdict::NotReceived)
        return ReplyFault::Echo;
    return ReplyFault::None;
}

std::string_view ExceptionMeaning(std::uint8_t code)
{
    switch (code) {
    case 0x01: return "illegal function";
    case 0x02: return "illegal data address";
    case 0x03: return "illegal data value";
    case 0x04: return "server device failure";
    case 0x05: return "acknowledge";
    case 0x06: return "server device busy";
    case 0x08: return "memory parity error";
    case 0x0A: return "gateway path unavailable";
    case 0x0B: return "gateway target device failed to respond";
    default: return "unknown exception code";
    }
}

}  // namespace protocol
