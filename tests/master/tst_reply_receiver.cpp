// The master's receiving side on its own, with a clock of the test's: which
// bytes make a try's reply, when it is complete, what it amounts to.
#include <QtTest>

#include <chrono>

#include "crc_bytes.h"
#include "master/modbus_master.h"
#include "master/reply_receiver.h"
#include "model/requests.h"
#include "protocol/byte_view.h"

using master::Outcome;
using master::ReplyReceiver;
using Progress = ReplyReceiver::Progress;
using protocol::ReplyFault;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(master::Request)

namespace {

const ReplyReceiver::Clock::time_point kStart{1s};
constexpr int kUnchecked = -1;

master::Request RequestFor(const protocol::Body& body)
{
    const protocol::Frame frame = protocol::AssembleFrame(body);
    return {protocol::CopyBytes<QByteArray>(frame), model::ExpectedReplyTo(frame)};
}

// The five measured values of the sensor at address 1, and their reply.
master::Request ReadValues()
{
    return RequestFor({0x01, 0x03, 0x00, 0x00, 0x00, 0x05});
}

QByteArray ValuesReply()
{
    return WithCrc(QByteArray::fromHex("01030A09C4177003E801902710"));
}

// A request typed by hand: the shape is known, but a silence may end it sooner.
master::Request Typed(master::Request request)
{
    request.endAtSilence = true;
    return request;
}

master::Request Unshaped()
{
    master::Request request{WithCrc(QByteArray::fromHex("011000000001")), std::nullopt};
    request.endAtSilence = true;
    return request;
}

}  // namespace

class ReplyReceiverTest : public QObject {
    Q_OBJECT
private slots:
    // Each chunk arrives a millisecond after the one before, until the reply
    // is complete; what comes after that is left on the line, as the master
    // leaves it. Then the try ends, whatever ended it.
    void tries_data()
    {
        QTest::addColumn<master::Request>("request");
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<int>("progress");  // after the last chunk taken
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("fault");  // kUnchecked without a shape to check against
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("surplus");

        const QByteArray values = ValuesReply();
        const QByteArray refusal = WithCrc(QByteArray::fromHex("018302"));
        const QByteArray garbled = values.left(13) + QByteArray::fromHex("0000");
        const QByteArray noise(300, '\x55');

        QTest::newRow("whole reply") << ReadValues() << QList<QByteArray>{values} << int(Progress::Complete)
                                     << int(Outcome::Answered) << int(ReplyFault::None) << values << QByteArray();
        QTest::newRow("reply in chunks") << ReadValues() << QList<QByteArray>{values.left(1), values.mid(1, 2), values.mid(3)}
                                         << int(Progress::Complete) << int(Outcome::Answered) << int(ReplyFault::None)
                                         << values << QByteArray();
        QTest::newRow("exception reply") << ReadValues() << QList<QByteArray>{refusal} << int(Progress::Complete)
                                         << int(Outcome::Exception) << int(ReplyFault::Exception) << refusal << QByteArray();
        // The function code shows the shorter length only once it has come.
        QTest::newRow("exception reply in chunks")
            << ReadValues() << QList<QByteArray>{refusal.left(1), refusal.mid(1, 1), refusal.mid(2)} << int(Progress::Complete)
            << int(Outcome::Exception) << int(ReplyFault::Exception) << refusal << QByteArray();
        QTest::newRow("no reply") << ReadValues() << QList<QByteArray>{} << int(Progress::Waiting) << int(Outcome::NoReply)
                                  << int(ReplyFault::NoReply) << QByteArray() << QByteArray();
        // A silence does not end a reply of known length: only the time-out does.
        QTest::newRow("cut short") << ReadValues() << QList<QByteArray>{values.left(9)} << int(Progress::Waiting)
                                   << int(Outcome::Malformed) << int(ReplyFault::Length) << values.left(9) << QByteArray();
        QTest::newRow("damaged") << ReadValues() << QList<QByteArray>{garbled} << int(Progress::Complete)
                                 << int(Outcome::Malformed) << int(ReplyFault::Crc) << garbled << QByteArray();
        // A byte of noise ahead of the reply: the awaited length is reached a
        // byte early, and the reply's last byte is left on the line.
        QTest::newRow("garbage before") << ReadValues() << QList<QByteArray>{QByteArray(1, '\0'), values.left(14), values.right(1)}
                                        << int(Progress::Complete) << int(Outcome::Malformed) << int(ReplyFault::Crc)
                                        << QByteArray(1, '\0') + values.left(14) << QByteArray();
        QTest::newRow("garbage before, in one read")
            << ReadValues() << QList<QByteArray>{QByteArray(1, '\0') + values} << int(Progress::Complete)
            << int(Outcome::Malformed) << int(ReplyFault::Length) << QByteArray(1, '\0') + values << QByteArray();
        // Bytes read together with the reply make it longer than a reply can be.
        QTest::newRow("extra bytes in the same read")
            << ReadValues() << QList<QByteArray>{values + QByteArray::fromHex("0103")} << int(Progress::Complete)
            << int(Outcome::Malformed) << int(ReplyFault::Length) << values + QByteArray::fromHex("0103") << QByteArray();
        QTest::newRow("extra bytes after the end")
            << ReadValues() << QList<QByteArray>{values, QByteArray::fromHex("0103")} << int(Progress::Complete)
            << int(Outcome::Answered) << int(ReplyFault::None) << values << QByteArray();
        QTest::newRow("typed, whole reply") << Typed(ReadValues()) << QList<QByteArray>{values} << int(Progress::Complete)
                                            << int(Outcome::Answered) << int(ReplyFault::None) << values << QByteArray();
        QTest::newRow("typed, early silence") << Typed(ReadValues()) << QList<QByteArray>{values.left(9)}
                                              << int(Progress::AwaitingSilence) << int(Outcome::Malformed)
                                              << int(ReplyFault::Length) << values.left(9) << QByteArray();
        QTest::newRow("unshaped, ends at a silence")
            << Unshaped() << QList<QByteArray>{values.left(4), values.mid(4)} << int(Progress::AwaitingSilence)
            << int(Outcome::Answered) << kUnchecked << values << QByteArray();
        QTest::newRow("unshaped, no reply") << Unshaped() << QList<QByteArray>{} << int(Progress::Waiting)
                                            << int(Outcome::NoReply) << kUnchecked << QByteArray() << QByteArray();
        QTest::newRow("noise past the longest frame")
            << Unshaped() << QList<QByteArray>{noise.left(100), noise.mid(100)} << int(Progress::Complete)
            << int(Outcome::Answered) << kUnchecked << noise.left(256) << noise.mid(256);
        QTest::newRow("noise past the longest frame, shaped")
            << Typed(ReadValues()) << QList<QByteArray>{noise} << int(Progress::Complete) << int(Outcome::Malformed)
            << int(ReplyFault::Length) << noise.left(256) << noise.mid(256);
    }

    void tries()
    {
        QFETCH(master::Request, request);
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(int, progress);
        QFETCH(int, outcome);
        QFETCH(int, fault);
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, surplus);

        ReplyReceiver receiver(kStart);
        receiver.StartTry(request.expected, request.endAtSilence, kStart);
        auto now = kStart;
        Progress last = Progress::Waiting;
        for (const QByteArray& chunk : chunks) {
            if (last == Progress::Complete)
                break;
            now += 1ms;
            last = receiver.Take(chunk, now);
        }
        QCOMPARE(int(last), progress);
        const master::TryReply ended = receiver.EndTry(now);
        QVERIFY(!receiver.InTry());
        QCOMPARE(ended.bytes, reply);
        QCOMPARE(ended.surplus, surplus);
        QCOMPARE(int(ended.classified.outcome), outcome);
        if (fault != kUnchecked)
            QCOMPARE(int(ended.classified.check.FirstFault()), fault);
    }

    void latencyIsToTheReplysLastByte()
    {
        ReplyReceiver receiver(kStart);
        receiver.StartTry(ReadValues().expected, false, kStart);
        receiver.Take(ValuesReply().left(4), kStart + 3ms);
        receiver.Take(ValuesReply().mid(4), kStart + 7ms);
        QCOMPARE(receiver.EndTry(kStart + 9ms).latency, 7ms);

        receiver.StartTry(ReadValues().expected, false, kStart + 20ms);
        QCOMPARE(receiver.EndTry(kStart + 120ms).latency, 100ms);
    }

    // The quiet before a request counts from the last byte the master knows
    // of: its own request, a reply, or bytes nobody asked for.
    void quietCountsFromTheLastByteOnTheLine()
    {
        ReplyReceiver receiver(kStart);
        QCOMPARE(receiver.QuietFor(kStart + 2ms), 2ms);
        receiver.StartTry(ReadValues().expected, false, kStart + 5ms);
        QCOMPARE(receiver.QuietFor(kStart + 6ms), 1ms);
        receiver.Take(ValuesReply().left(4), kStart + 8ms);
        QCOMPARE(receiver.QuietFor(kStart + 10ms), 2ms);
        receiver.Take(ValuesReply().mid(4), kStart + 11ms);
        receiver.EndTry(kStart + 11ms);
        receiver.TakeStray(QByteArray::fromHex("0103"), kStart + 15ms);
        QCOMPARE(receiver.QuietFor(kStart + 16ms), 1ms);
        receiver.TakeStray(QByteArray(), kStart + 18ms);
        QCOMPARE(receiver.QuietFor(kStart + 20ms), 5ms);
    }

    // What the master may wait for without a wake-up: the fewest bytes that
    // can still complete the reply.
    void bytesStillDue_data()
    {
        QTest::addColumn<master::Request>("request");
        QTest::addColumn<QByteArray>("received");
        QTest::addColumn<int>("due");
        const QByteArray reply = ValuesReply();
        QTest::newRow("nothing yet: it may be an exception") << ReadValues() << QByteArray() << 5;
        QTest::newRow("the address only") << ReadValues() << reply.left(1) << 4;
        QTest::newRow("a reply with its registers") << ReadValues() << reply.left(2) << 13;
        QTest::newRow("most of it") << ReadValues() << reply.left(12) << 3;
        QTest::newRow("an exception begun") << ReadValues() << QByteArray::fromHex("0183") << 3;
        QTest::newRow("complete") << ReadValues() << reply << 0;
        QTest::newRow("typed: a silence may end it") << Typed(ReadValues()) << reply.left(2) << 0;
        QTest::newRow("of no known shape") << Unshaped() << QByteArray::fromHex("01") << 0;
    }

    void bytesStillDue()
    {
        QFETCH(master::Request, request);
        QFETCH(QByteArray, received);
        QFETCH(int, due);
        ReplyReceiver receiver(kStart);
        QCOMPARE(receiver.BytesStillDue(), std::size_t(0));
        receiver.StartTry(request.expected, request.endAtSilence, kStart);
        receiver.Take(received, kStart + 1ms);
        QCOMPARE(receiver.BytesStillDue(), std::size_t(due));
        receiver.EndTry(kStart + 2ms);
        QCOMPARE(receiver.BytesStillDue(), std::size_t(0));
    }

    // What came before a try is never part of its reply.
    void strayBytesAreNotTheNextReply()
    {
        ReplyReceiver receiver(kStart);
        QCOMPARE(int(receiver.Take(ValuesReply(), kStart + 1ms)), int(Progress::Waiting));
        receiver.StartTry(ReadValues().expected, false, kStart + 5ms);
        QCOMPARE(int(receiver.Take(ValuesReply(), kStart + 8ms)), int(Progress::Complete));
        QCOMPARE(receiver.EndTry(kStart + 8ms).bytes, ValuesReply());
    }
};

QTEST_GUILESS_MAIN(ReplyReceiverTest)
#include "tst_reply_receiver.moc"
