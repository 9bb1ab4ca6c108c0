// The master's receive path: a request of each kind is under way and the
// line delivers arbitrary bytes in arbitrary chunks, with the reply time-out
// passing between them and more requests queued meanwhile.
//
// Input: request kind, a count byte, then chunks: a length byte and that many
// bytes; 0xFF lets the time-out pass; 0xFE queues another request.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "master/modbus_master.h"
#include "model/requests.h"
#include "protocol/byte_view.h"
#include "fuzz_input.h"

namespace {

constexpr std::uint8_t kTimeOut = 0xFF;
constexpr std::uint8_t kQueueAnother = 0xFE;
constexpr qsizetype kLongestFrame = 256;

// A line that is always open, takes every write and hands over what the input delivers.
class MemoryLine : public seriallink::ByteLine {
public:
    seriallink::LineAddress Address() const override { return seriallink::SerialAddress{QStringLiteral("memory")}; }
    void Open(const seriallink::LineSettings&) override {}
    void Close() override {}
    State CurrentState() const override { return State::Open; }
    bool ApplySettings(const seriallink::LineSettings&) override { return true; }
    bool Write(const QByteArray&) override
    {
        ++writes;
        return true;
    }
    qint64 BytesToWrite() const override { return 0; }
    void DiscardOutput() override {}
    qint64 BytesAvailable() const override { return incoming.size(); }
    QByteArray ReadAll() override { return std::exchange(incoming, QByteArray()); }
    void DiscardInput() override { incoming.clear(); }
    QString ErrorString() const override { return {}; }
    bool Returned() override { return true; }

    void Deliver(const QByteArray& bytes)
    {
        incoming += bytes;
        emit BytesArrived();
    }

    int writes = 0;
    QByteArray incoming;
};


master::Request Shaped(const protocol::Body& body)
{
    const protocol::Frame frame = protocol::AssembleFrame(body);
    return {protocol::CopyBytes<QByteArray>(frame), model::ExpectedReplyTo(frame)};
}

// Every shape of reply the programs await, and none.
master::Request RequestOfKind(std::uint8_t kind, std::uint8_t count)
{
    switch (kind % 6) {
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

void CheckResult(const master::Result& result)
{
    Check(result.reply.size() <= kLongestFrame);
    Check(result.tries >= 1 || result.outcome == master::Outcome::LineFailed);
    if (result.outcome != master::Outcome::LineFailed)
        Check((result.outcome == master::Outcome::NoReply) == result.reply.isEmpty());
}

struct Bus {
    Bus()
    {
        // No retries: a retry waits for the line to settle, which a fuzzer cannot afford.
        master::BusTiming timing;
        timing.baud = 115200;
        timing.timeout = std::chrono::milliseconds(0);
        timing.retries = 0;
        master.SetTiming(timing);
        QObject::connect(&master, &master::ModbusMaster::Finished, CheckResult);
    }
    MemoryLine line;
    master::ModbusMaster master{line, {}};
};

// The request goes out once the line was quiet for the inter-frame silence.
void WaitUntilSent(Bus& bus, int writesBefore)
{
    QElapsedTimer waited;
    waited.start();
    while (bus.line.writes == writesBefore && waited.elapsed() < 100)
        QCoreApplication::processEvents();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Bus bus;
    bus.master.CancelAll();
    bus.line.incoming.clear();
    FuzzInput input(data, size);
    const std::uint8_t kind = input.Byte();
    const std::uint8_t count = input.Byte();
    const int writesBefore = bus.line.writes;
    bus.master.Submit(RequestOfKind(kind, count));
    WaitUntilSent(bus, writesBefore);
    while (!input.Empty()) {
        const std::uint8_t chunk = input.Byte();
        if (chunk == kTimeOut)
            QCoreApplication::processEvents();
        else if (chunk == kQueueAnother)
            bus.master.Submit(RequestOfKind(input.Byte(), input.Byte()));
        else
            bus.line.Deliver(input.Bytes(chunk));
    }
    QCoreApplication::processEvents();
    bus.master.CancelAll();
    return 0;
}
