#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "frame.h"

namespace protocol {

constexpr std::uint8_t kExceptionFlag = 0x80;
constexpr std::size_t kExceptionReplyLength = 5;  // address, function | 0x80, code, CRC

// What a correct reply to a request looks like.
struct ExpectedReply {
    std::vector<std::uint8_t> addresses;    // the reply comes from one of these; empty: any address
    std::uint8_t function = 0;
    std::optional<std::uint8_t> byteCount;  // byte 2, where the reply carries a byte count
    std::size_t length = 0;
    std::optional<Body> echo;               // a write reply repeats the request's body
};

// The correct reply to a read: address, function, byte count, the registers
// and the CRC.
ExpectedReply ReadReplyTo(const Frame& request);

// The correct reply to a write single register: the request's body repeated.
ExpectedReply EchoReplyTo(const Frame& request);

// A reply that carries `byteCount` bytes as a block, like a read reply, from
// one of `addresses` (empty: any address).
ExpectedReply ByteBlockReply(std::vector<std::uint8_t> addresses, std::uint8_t function, std::uint8_t byteCount);

// The bytes the reply needs, given what has come so far: an exception reply
// is shorter than the awaited one.
std::size_t AwaitedLength(const ExpectedReply& expected, std::span<const std::uint8_t> received);

// The outcome of one check. NotReceived: the bytes it looks at did not come.
// NotApplicable: the reply has no such field (the byte count of an exception
// reply or of an echoed write).
enum class Verdict { Right, Wrong, NotReceived, NotApplicable };

// The faults a reply can have, in the order they are reported.
enum class ReplyFault { None, NoReply, Length, Crc, Address, Exception, Function, ByteCount, Echo };

// What was found in a reply, check by check. Nothing is decided here: the
// caller chooses which findings matter.
struct ReplyCheck {
    std::size_t length = 0;          // bytes received
    std::size_t expectedLength = 0;  // of the awaited reply, or of an exception reply
    Verdict lengthVerdict = Verdict::NotReceived;
    Verdict crc = Verdict::NotReceived;
    Verdict address = Verdict::NotReceived;
    Verdict function = Verdict::NotReceived;
    Verdict byteCount = Verdict::NotReceived;
    Verdict echo = Verdict::NotApplicable;
    std::optional<std::uint8_t> exceptionCode;  // set for an exception reply whose code arrived
    bool isException = false;                   // the function code is the awaited one with the high bit set

    ReplyFault FirstFault() const;
};

ReplyCheck CheckReply(const ExpectedReply& expected, std::span<const std::uint8_t> received);

// The meaning of a Modbus exception code, in English ("illegal data address")
// and in Chinese ("非法数据地址"); both null-terminated.
std::string_view ExceptionMeaning(std::uint8_t code);
std::string_view ExceptionMeaningChinese(std::uint8_t code);

}  // namespace protocol
