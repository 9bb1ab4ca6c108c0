// Clients' reads answered from the agent's last poll of a sensor: which
// reads, and the bytes they get.
#include <QtTest>

#include "byte_text.h"
#include "gateway/poll_replies.h"

namespace {

// The agent's poll of the sensor at 3: five registers from 0.
const Bytes kPoll = WithCrc(HexBytes("03 03 00 00 00 05"));
const Bytes kPollReply = WithCrc(HexBytes("03 03 0A 09 C6 17 72 00 66 01 92 27 12"));

}  // namespace

class PollRepliesTest : public QObject {
    Q_OBJECT
private slots:
    void readsFromThePoll_data()
    {
        QTest::addColumn<int>("unit");
        QTest::addColumn<QString>("read");
        QTest::addColumn<QString>("reply");  // without its CRC; empty: not from the poll
        QTest::newRow("the whole block") << 3 << "03 00 00 00 05" << "03 03 0A 09 C6 17 72 00 66 01 92 27 12";
        QTest::newRow("its first register") << 3 << "03 00 00 00 01" << "03 03 02 09 C6";
        QTest::newRow("registers within") << 3 << "03 00 01 00 03" << "03 03 06 17 72 00 66 01 92";
        QTest::newRow("its last register") << 3 << "03 00 04 00 01" << "03 03 02 27 12";
        QTest::newRow("past the block") << 3 << "03 00 04 00 02" << "";
        QTest::newRow("after the block") << 3 << "03 00 0C 00 01" << "";
        QTest::newRow("no register") << 3 << "03 00 00 00 00" << "";
        QTest::newRow("another sensor") << 4 << "03 00 00 00 05" << "";
        QTest::newRow("input registers") << 3 << "04 00 00 00 05" << "";
        QTest::newRow("a write") << 3 << "06 00 00 00 05" << "";
        QTest::newRow("a read cut short") << 3 << "03 00 00 00" << "";
    }

    void readsFromThePoll()
    {
        QFETCH(int, unit);
        QFETCH(QString, read);
        QFETCH(QString, reply);
        const auto answer = gateway::ReadReplyFromPoll(static_cast<std::uint8_t>(unit), HexBytes(read.toStdString()), kPoll, kPollReply);
        QCOMPARE(answer.has_value(), !reply.isEmpty());
        if (answer)
            QCOMPARE(*answer, WithCrc(HexBytes(reply.toStdString())));
    }

    // The whole block is the sensor's reply as it came; the poll's reply
    // must be a whole read reply to be used at all.
    void takesOnlyAWholePollReply()
    {
        const Bytes whole = HexBytes("03 00 00 00 05");
        QCOMPARE(*gateway::ReadReplyFromPoll(3, whole, kPoll, kPollReply), kPollReply);
        Bytes badCrc = kPollReply;
        badCrc.back() ^= 0x01;
        QVERIFY(!gateway::ReadReplyFromPoll(3, whole, kPoll, badCrc));
        QVERIFY(!gateway::ReadReplyFromPoll(3, whole, kPoll, WithCrc(HexBytes("03 83 02"))));
        QVERIFY(!gateway::ReadReplyFromPoll(3, whole, kPoll, WithCrc(HexBytes("03 03 08 09 C6 17 72 00 66 01 92"))));
        QVERIFY(!gateway::ReadReplyFromPoll(3, whole, kPoll, {}));
    }
};

QTEST_APPLESS_MAIN(PollRepliesTest)
#include "poll_replies_test.moc"
