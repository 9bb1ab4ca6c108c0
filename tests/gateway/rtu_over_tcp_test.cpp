// RTU requests cut from an RTU-over-TCP client's stream: no silences, only
// function codes and CRCs to go by.
#include <QtTest>

#include <chrono>

#include "byte_text.h"
#include "gateway/rtu_request_framer.h"
#include "protocol/crc16.h"

using gateway::RtuRequestFramer;

namespace {

struct Framed {
    std::vector<Bytes> frames;
    RtuRequestFramer::Dropped dropped;
    std::size_t mostHeld = 0;
};

// Feeds the stream in chunks, taking requests out as they come; at the end
// the client pauses when `pauseAtEnd`.
Framed FrameInChunks(const Bytes& stream, std::size_t chunk, bool pauseAtEnd = false)
{
    RtuRequestFramer framer;
    Framed framed;
    std::size_t fed = 0;
    for (;;) {
        while (auto frame = framer.Next())
            framed.frames.push_back(std::move(*frame));
        if (fed == stream.size())
            break;
        fed += framer.Feed({stream.data() + fed, std::min(chunk, stream.size() - fed)});
        framed.mostHeld = std::max(framed.mostHeld, framer.Buffered());
    }
    if (pauseAtEnd)
        while (auto frame = framer.Next(true))
            framed.frames.push_back(std::move(*frame));
    framed.dropped = framer.DroppedSoFar();
    return framed;
}

const Bytes kRead = WithCrc(HexBytes("01 03 00 00 00 06"));
const Bytes kQuery = HexBytes("FA 25 02 00 00 01 99 FE");
const Bytes kWrite = WithCrc(HexBytes("02 06 0A 07 27 10"));
const Bytes kBlockWrite = WithCrc(HexBytes("03 10 0A 07 00 02 04 27 10 00 00"));

Bytes WrongCrc(Bytes frame)
{
    frame.back() ^= 0x5A;
    return frame;
}

}  // namespace

Q_DECLARE_METATYPE(Bytes)

class RtuOverTcpTest : public QObject {
    Q_OBJECT
private slots:
    void cutsRequests_data()
    {
        QTest::addColumn<Bytes>("stream");
        QTest::addColumn<std::vector<Bytes>>("frames");
        QTest::addColumn<int>("droppedBytes");
        QTest::addColumn<int>("droppedRuns");

        QTest::newRow("a read") << kRead << std::vector<Bytes>{kRead} << 0 << 0;
        QTest::newRow("the address query") << kQuery << std::vector<Bytes>{kQuery} << 0 << 0;
        QTest::newRow("a write") << kWrite << std::vector<Bytes>{kWrite} << 0 << 0;
        QTest::newRow("a block write") << kBlockWrite << std::vector<Bytes>{kBlockWrite} << 0 << 0;
        QTest::newRow("four back to back") << Joined({kRead, kBlockWrite, kQuery, kWrite})
                                           << std::vector<Bytes>{kRead, kBlockWrite, kQuery, kWrite} << 0 << 0;
        QTest::newRow("the longest block write") << WithCrc(Joined({HexBytes("01 10 00 00 00 7B F6"), Bytes(246, 0x11)}))
                                                 << std::vector<Bytes>{WithCrc(Joined({HexBytes("01 10 00 00 00 7B F6"), Bytes(246, 0x11)}))} << 0 << 0;
        QTest::newRow("a read cut short") << Bytes(kRead.begin(), kRead.end() - 1) << std::vector<Bytes>{} << 0 << 0;
        QTest::newRow("garbage, then a read") << Joined({HexBytes("00 FF 41 42"), kRead}) << std::vector<Bytes>{kRead} << 4 << 1;
        QTest::newRow("a wrong CRC, then a read") << Joined({WrongCrc(kRead), kRead}) << std::vector<Bytes>{kRead} << 8 << 1;
        QTest::newRow("a read, a wrong CRC, a read") << Joined({kRead, WrongCrc(kWrite), kRead}) << std::vector<Bytes>{kRead, kRead} << 8 << 1;
        QTest::newRow("two bad stretches") << Joined({WrongCrc(kWrite), kRead, WrongCrc(kWrite), kQuery})
                                           << std::vector<Bytes>{kRead, kQuery} << 16 << 2;
        // The end of a frame of a function the sensor does not know cannot
        // be told: it is dropped, and the search goes on in its bytes.
        QTest::newRow("write coil, then a read") << Joined({WithCrc(HexBytes("01 05 00 00 FF 00")), kRead}) << std::vector<Bytes>{kRead} << 8 << 1;
        QTest::newRow("a block write whose counts disagree")
            << Joined({WithCrc(HexBytes("03 10 0A 07 00 03 04 27 10 00 00")), kQuery}) << std::vector<Bytes>{kQuery} << 13 << 1;
        // The last zero is held: a lone byte may be the address of a request.
        QTest::newRow("a read inside a block write's announced length")
            << Joined({HexBytes("01 10 00 00 00 7B F6"), kRead, Bytes(246, 0)}) << std::vector<Bytes>{kRead} << 252 << 2;
    }

    void cutsRequests()
    {
        QFETCH(Bytes, stream);
        QFETCH(std::vector<Bytes>, frames);
        QFETCH(int, droppedBytes);
        QFETCH(int, droppedRuns);
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
            const Framed framed = FrameInChunks(stream, chunk);
            QCOMPARE(framed.frames, frames);
            QCOMPARE(int(framed.dropped.bytes), droppedBytes);
            QCOMPARE(int(framed.dropped.runs), droppedRuns);
            QVERIFY(framed.mostHeld <= gateway::kLongestRtuFrame);
        }
    }

    // A bad block-write header waits for its 256 bytes; when the client goes
    // quiet the bytes held are searched again.
    void findsAFrameHeldBehindABadStartWhenTheClientPauses()
    {
        const Bytes stream = Joined({HexBytes("01 10 00 00 00 7B F6"), kRead});
        QVERIFY(FrameInChunks(stream, 4096).frames.empty());
        const Framed framed = FrameInChunks(stream, 4096, true);
        QCOMPARE(framed.frames, std::vector<Bytes>{kRead});
        QCOMPARE(framed.dropped.bytes, 7u);
    }

    void dropsWhatIsHeldWhenTheClientPauses()
    {
        const Bytes part(kRead.begin(), kRead.begin() + 5);
        const Framed framed = FrameInChunks(part, 4096, true);
        QVERIFY(framed.frames.empty());
        QCOMPARE(framed.dropped.bytes, 5u);
        QCOMPARE(framed.dropped.runs, 1u);
    }

    // A megabyte of noise goes through the fixed buffer, and the request
    // after it is still found. Every frame handed out has a good CRC.
    void consumesAMegabyteOfGarbage_data()
    {
        QTest::addColumn<Bytes>("garbage");
        Bytes random(1 << 20);
        std::uint32_t state = 12345;
        for (std::uint8_t& byte : random) {
            state = state * 1664525u + 1013904223u;
            byte = static_cast<std::uint8_t>(state >> 24);
        }
        QTest::newRow("random") << random;
        // Every byte could start a read: each is a CRC check.
        QTest::newRow("all 03") << Bytes(1 << 20, 0x03);
        Bytes blockHeads;
        while (blockHeads.size() < (1 << 20))
            blockHeads.insert(blockHeads.end(), {0x01, 0x10, 0x00, 0x00, 0x00, 0x7B, 0xF6});
        QTest::newRow("longest block write heads") << blockHeads;
    }

    void consumesAMegabyteOfGarbage()
    {
        QFETCH(Bytes, garbage);
        // The garbage may end in the start of a long frame: the client's
        // pause after its request lets the request be found.
        const Framed framed = FrameInChunks(Joined({garbage, kRead}), 1460, true);
        QVERIFY(!framed.frames.empty());
        QCOMPARE(framed.frames.back(), kRead);
        for (const Bytes& frame : framed.frames)
            QVERIFY(protocol::CrcHolds(frame));
        QVERIFY(framed.mostHeld <= gateway::kLongestRtuFrame);
        QVERIFY(framed.dropped.bytes >= garbage.size() - 8 * (framed.frames.size() - 1));
    }
};

QTEST_APPLESS_MAIN(RtuOverTcpTest)
#include "rtu_over_tcp_test.moc"
