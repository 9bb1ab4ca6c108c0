// The master's receive path: one request of each kind after another, and the
// line delivers arbitrary bytes in arbitrary chunks, with the reply time-out
// and the silence after a reply passing between them, as the master's timers
// would. Driven on the receiver itself with a clock of the input's own, so no
// input waits for a real silence.
//
// Input: request kind, a count byte, then events: 0xFF the time-out passes;
// 0xFE a silence passes; 0xFD the next request goes out (kind and count
// follow); any other byte N, N bytes arrive.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "master/modbus_master.h"
#include "master/reply_receiver.h"
#include "model/requests.h"
#include "protocol/byte_view.h"
#include "fuzz_input.h"

namespace {

using master::ReplyReceiver;
using Progress = ReplyReceiver::Progress;
using namespace std::chrono_literals;

constexpr std::uint8_t kTimeOut = 0xFF;
constexpr std::uint8_t kSilence = 0xFE;
constexpr std::uint8_t kNextRequest = 0xFD;
// About a character's line time at 115200 baud.
constexpr auto kByteTime = 87us;
constexpr auto kReplySilence = 50ms;

master::Request Shaped(const protocol::Body& body)
{
    const protocol::Frame frame = protocol::AssembleFrame(body);
    return {protocol::CopyBytes<QByteArray>(frame), model::ExpectedReplyTo(frame)};
}

// Every shape of reply the programs await, and none.
master::Request RequestOfKind(std::uint8_t kind, std::uint8_t count)
{
    switch (kind % 7) {
    case 0:
        return Shaped({0x01, 0x03, 0x00, 0x00, 0x00, count});
    case 1:
        return Shaped({0x01, 0x04, 0x00, 0x00, 0x00, count});
    case 2:
        return Shaped({0x01, 0x06, 0x00, 0x07, 0x27, count});
    case 3:
        return Shaped(model::AddressQueryBody());
    case 4:
        return Shaped(model::AddressChangeBody(1, 2));
    case 5: {
        // A known request typed by hand: its reply may also end at a silence.
        master::Request typed = Shaped({0x01, 0x03, 0x00, 0x06, 0x00, count});
        typed.endAtSilence = true;
        return typed;
    }
    default: {
        master::Request raw{Shaped({0x01, 0x10, 0x00, 0x00, 0x00, count}).bytes, std::nullopt};
        raw.endAtSilence = true;
        return raw;
    }
    }
}

void Check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

bool CrcHolds(const QByteArray& frame)
{
    const auto bytes = protocol::ByteView(frame);
    if (bytes.size() < 3)
        return false;
    const std::uint16_t crc = protocol::Crc16Value(bytes.data(), bytes.size() - 2);
    return bytes[bytes.size() - 2] == (crc & 0xFF) && bytes[bytes.size() - 1] == (crc >> 8);
}

bool FromAwaitedAddress(const protocol::ExpectedReply& expected, std::uint8_t address)
{
    return expected.addresses.empty() ||
           std::find(expected.addresses.begin(), expected.addresses.end(), address) != expected.addresses.end();
}

// What the receiver says of a reply, held against the bytes themselves.
void CheckAnswer(const std::optional<protocol::ExpectedReply>& expected, const master::TryReply& ended)
{
    const master::Outcome outcome = ended.classified.outcome;
    Check((outcome == master::Outcome::NoReply) == ended.bytes.isEmpty());
    if (!expected || ended.bytes.isEmpty())
        return;
    const auto bytes = protocol::ByteView(ended.bytes);
    if (outcome == master::Outcome::Answered) {
        Check(ended.classified.check.FirstFault() == protocol::ReplyFault::None);
        Check(bytes.size() == expected->length && CrcHolds(ended.bytes));
        Check(FromAwaitedAddress(*expected, bytes[0]) && bytes[1] == expected->function);
        Check(!master::WorthRetrying(ended.classified));
    }
    if (outcome == master::Outcome::Exception) {
        Check(bytes.size() == protocol::kExceptionReplyLength && CrcHolds(ended.bytes));
        Check(bytes[1] == (expected->function | protocol::kExceptionFlag));
        Check(ended.classified.check.exceptionCode == bytes[2]);
        Check(!master::WorthRetrying(ended.classified));
    }
    if (outcome == master::Outcome::Malformed)
        Check(ended.classified.check.FirstFault() != protocol::ReplyFault::None);
}

// The receiver as the master uses it, with the input's clock and the
// driver's own account of every byte.
class Driver {
public:
    void Send(const master::Request& request)
    {
        if (receiver_.InTry())
            End();
        request_ = request;
        taken_.clear();
        sentAt_ = now_;
        lastActivity_ = now_;
        awaitingSilence_ = false;
        receiver_.StartTry(request.expected, request.endAtSilence, now_);
        CheckQuiet();
    }

    // The master reads nothing when nothing came.
    void Arrive(const QByteArray& bytes)
    {
        if (bytes.isEmpty())
            return;
        now_ += kByteTime * bytes.size();
        lastActivity_ = now_;
        if (!receiver_.InTry()) {
            receiver_.TakeStray(bytes, now_);
            CheckQuiet();
            return;
        }
        lastReplyByte_ = now_;
        taken_ += bytes;
        const Progress progress = receiver_.Take(bytes, now_);
        CheckProgress(progress);
        awaitingSilence_ = progress == Progress::AwaitingSilence;
        if (progress == Progress::Complete)
            End();
    }

    void TimeOut()
    {
        now_ += 1ms;
        if (receiver_.InTry() && !awaitingSilence_)
            End();
    }

    void SilencePasses()
    {
        now_ += kReplySilence;
        if (awaitingSilence_)
            End();
    }

    void Finish()
    {
        if (receiver_.InTry())
            End();
    }

private:
    void CheckProgress(Progress progress) const
    {
        const bool full = taken_.size() >= master::kMaxFrameBytes;
        const QByteArray reply = taken_.left(master::kMaxFrameBytes);
        const bool awaitedLength = request_.expected && master::ReplyComplete(*request_.expected, protocol::ByteView(reply));
        Check((progress == Progress::Complete) == (full || awaitedLength));
        const bool endsAtSilence = request_.endAtSilence || !request_.expected;
        if (progress != Progress::Complete)
            Check((progress == Progress::AwaitingSilence) == endsAtSilence);
    }

    void End()
    {
        const master::TryReply ended = receiver_.EndTry(now_);
        awaitingSilence_ = false;
        Check(!receiver_.InTry());
        // Nothing lost, nothing joined: the reply is what came in the try, up
        // to the longest frame, and the rest is its surplus.
        Check(ended.bytes.size() <= master::kMaxFrameBytes);
        Check(ended.bytes == taken_.left(master::kMaxFrameBytes));
        Check(ended.surplus == taken_.mid(master::kMaxFrameBytes));
        Check(ended.latency == (ended.bytes.isEmpty() ? now_ : lastReplyByte_) - sentAt_);
        CheckAnswer(request_.expected, ended);
        CheckQuiet();
    }

    void CheckQuiet() const { Check(receiver_.QuietFor(now_) == now_ - lastActivity_); }

    std::chrono::steady_clock::time_point now_;
    ReplyReceiver receiver_{now_};
    master::Request request_;
    QByteArray taken_;
    bool awaitingSilence_ = false;
    std::chrono::steady_clock::time_point sentAt_;
    std::chrono::steady_clock::time_point lastReplyByte_;
    std::chrono::steady_clock::time_point lastActivity_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    Driver driver;
    const std::uint8_t kind = input.Byte();
    driver.Send(RequestOfKind(kind, input.Byte()));
    while (!input.Empty()) {
        const std::uint8_t event = input.Byte();
        if (event == kTimeOut) {
            driver.TimeOut();
        } else if (event == kSilence) {
            driver.SilencePasses();
        } else if (event == kNextRequest) {
            const std::uint8_t nextKind = input.Byte();
            driver.Send(RequestOfKind(nextKind, input.Byte()));
        } else {
            driver.Arrive(input.Bytes(event));
        }
    }
    driver.Finish();
    return 0;
}
