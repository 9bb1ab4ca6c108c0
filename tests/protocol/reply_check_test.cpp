/*
 * Checks how a reply is judged against its request and how values are read out of it.
 * ExpectedReplyTo derives from a request frame what a right reply looks like, CheckReply compares
 * the received bytes with that, and FirstFault reduces the findings to one. AwaitedLength uses the
 * same expectation while bytes are still coming in. The views read registers and addresses
 * straight from the bytes without the request, so they have to cope with cut or inconsistent
 * replies themselves. A last table covers the time that bytes take on the line.
 */
#include <QtTest>

#include <vector>

#include "model/requests.h"
#include "protocol/byte_view.h"
#include "protocol/crc16.h"
#include "protocol/frame.h"
#include "protocol/line_time.h"
#include "protocol/reply_check.h"
#include "protocol/reply_views.h"

using namespace protocol;
using namespace model;
using Bytes = std::vector<std::uint8_t>;

// QtTest needs these declarations before the types can be columns of a data table.
Q_DECLARE_METATYPE(protocol::Frame)
Q_DECLARE_METATYPE(Bytes)
Q_DECLARE_METATYPE(protocol::ReplyFault)

namespace {

// Empty pieces between blanks are skipped, so an empty text gives no bytes. A piece that is not
// hexadecimal becomes 0 without a complaint.
Bytes FromHex(const char* text)
{
    Bytes bytes;
    for (const QByteArray& digits : QByteArray(text).split(' '))
        if (!digits.isEmpty())
            bytes.push_back(static_cast<std::uint8_t>(digits.toUInt(nullptr, 16)));
    return bytes;
}

// The body with its CRC appended, low-order byte first.
Bytes WithCrc(const char* body)
{
    Bytes bytes = FromHex(body);
    AppendCrc(bytes);
    return bytes;
}

// Address 1, function 3 and a byte count of 0x0A for five registers, then the CRC. The first
// register, 09 C4, is 2500.
const char* const kGoldenPollReply = "01 03 0A 09 C4 17 70 00 64 01 90 27 10 CD 54";

}  // namespace

class ReplyCheckTest : public QObject {
    Q_OBJECT
private slots:
    void firstFault_data()
    {
        QTest::addColumn<Frame>("request");
        QTest::addColumn<Bytes>("reply");
        QTest::addColumn<ReplyFault>("fault");

        // Five registers, so the right reply has 15 bytes; most of the rows below are measured
        // against it.
        const Frame poll = AssembleFrame(PollBody(1, 3, 0, 5));
        const Frame query = AssembleFrame(AddressQueryBody());
        const Frame change = AssembleFrame(AddressChangeBody(1, 2));
        const Frame write = AssembleFrame(ParamWriteBody(2, 1, 5000));

        Bytes badCrc = FromHex(kGoldenPollReply);
        // One flipped bit in the last byte: the length stays right and only the CRC can be at
        // fault.
        badCrc.back() ^= 0x01;
        Bytes cut = FromHex(kGoldenPollReply);
        cut.resize(10);
        Bytes overlong = FromHex(kGoldenPollReply);
        overlong.push_back(0x00);

        QTest::newRow("golden poll reply") << poll << FromHex(kGoldenPollReply) << ReplyFault::None;
        QTest::newRow("nothing") << poll << Bytes{} << ReplyFault::NoReply;
        // The cut reply has no valid CRC at its end either; the length is reported because it
        // comes first.
        QTest::newRow("cut short") << poll << cut << ReplyFault::Length;
        QTest::newRow("one byte too many") << poll << overlong << ReplyFault::Length;
        QTest::newRow("crc wrong") << poll << badCrc << ReplyFault::Crc;
        // WithCrc gives the altered body a matching CRC. Without that the row would end at the CRC
        // fault and not reach the address.
        QTest::newRow("other address") << poll << WithCrc("02 03 0A 09 C4 17 70 00 64 01 90 27 10") << ReplyFault::Address;
        QTest::newRow("other function") << poll << WithCrc("01 04 0A 09 C4 17 70 00 64 01 90 27 10") << ReplyFault::Function;
        // The count says 8 but ten bytes of data follow, so the length is still right and the
        // count itself is the fault.
        QTest::newRow("byte count wrong") << poll << WithCrc("01 03 08 09 C4 17 70 00 64 01 90 27 10") << ReplyFault::ByteCount;
        QTest::newRow("read exception") << poll << WithCrc("01 83 02") << ReplyFault::Exception;
        // The set high bit of 0x83 already makes this an exception, measured against 5 bytes and
        // not 15; four are too few.
        QTest::newRow("exception cut short") << poll << FromHex("01 83 02 C0") << ReplyFault::Length;
        QTest::newRow("query from any address") << query << WithCrc("07 25 01 07") << ReplyFault::None;
        QTest::newRow("query byte count wrong") << query << WithCrc("07 25 02 07") << ReplyFault::ByteCount;
        QTest::newRow("change answered at new address") << change << WithCrc("02 06 01 02") << ReplyFault::None;
        // A change from 1 to 2 may be answered from either address; the row below shows that a
        // third one is refused.
        QTest::newRow("change answered at old address") << change << WithCrc("01 06 01 01") << ReplyFault::None;
        QTest::newRow("change answered elsewhere") << change << WithCrc("03 06 01 03") << ReplyFault::Address;
        // The request has 8 bytes but the reply to an address change has 6, so an echo fails by
        // its length.
        QTest::newRow("change answered with an echo") << change << Bytes(change.begin(), change.end()) << ReplyFault::Length;
        QTest::newRow("write echoed") << write << FromHex("02 06 0A 07 13 88 36 B6") << ReplyFault::None;
        // 0x1389 is 5001 where 5000 was written. Address, function and CRC are right, so only the
        // comparison with the request finds it.
        QTest::newRow("write echo differs") << write << WithCrc("02 06 0A 07 13 89") << ReplyFault::Echo;
        QTest::newRow("write exception") << write << WithCrc("02 86 03") << ReplyFault::Exception;
    }

    void firstFault()
    {
        QFETCH(Frame, request);
        QFETCH(Bytes, reply);
        QFETCH(ReplyFault, fault);
        QCOMPARE(CheckReply(ExpectedReplyTo(request), reply).FirstFault(), fault);
    }

    void findingsOfAnExceptionReply()
    {
        const ExpectedReply expected = ExpectedReplyTo(AssembleFrame(PollBody(1, 3, 0, 5)));
        const ReplyCheck check = CheckReply(expected, WithCrc("01 83 02"));
        QVERIFY(check.isException);
        QCOMPARE(check.exceptionCode, std::optional<std::uint8_t>(0x02));
        // The expected length follows the kind of reply: 5 bytes once it is an exception, though
        // the request alone would call for 15.
        QCOMPARE(check.expectedLength, kExceptionReplyLength);
        QCOMPARE(check.crc, Verdict::Right);
        // 0x83 is not the 0x03 asked for, so the function counts as wrong here, yet FirstFault
        // reports such a reply as an exception.
        QCOMPARE(check.function, Verdict::Wrong);
        // In an exception the third byte is the code 0x02, so there is no byte count to judge.
        QCOMPARE(check.byteCount, Verdict::NotApplicable);
        QCOMPARE(ExceptionMeaning(0x02), std::string_view("illegal data address"));
        QCOMPARE(ExceptionMeaning(0x7F), std::string_view("unknown exception code"));
    }

    void findingsOfAPartialReply()
    {
        const ExpectedReply expected = ExpectedReplyTo(AssembleFrame(PollBody(1, 3, 0, 5)));
        const ReplyCheck check = CheckReply(expected, FromHex("01 03"));
        QCOMPARE(check.length, std::size_t{2});
        QCOMPARE(check.expectedLength, std::size_t{15});
        QCOMPARE(check.lengthVerdict, Verdict::Wrong);
        // Not received is kept apart from wrong: two bytes are enough to judge the address and the
        // function, but there is no CRC to compare yet.
        QCOMPARE(check.crc, Verdict::NotReceived);
        QCOMPARE(check.address, Verdict::Right);
        QCOMPARE(check.function, Verdict::Right);
        QCOMPARE(check.byteCount, Verdict::NotReceived);
    }

    void expectedReplies()
    {
        const ExpectedReply read = ExpectedReplyTo(AssembleFrame(BatchParamReadBody(2, 3)));
        // 26 bytes of data for 13 registers, with 5 bytes around them.
        QCOMPARE(read.length, std::size_t{31});
        QCOMPARE(read.byteCount, std::optional<std::uint8_t>(26));
        QCOMPARE(read.addresses, std::vector<std::uint8_t>{2});

        const ExpectedReply query = ExpectedReplyTo(AssembleFrame(AddressQueryBody()));
        QCOMPARE(query.length, std::size_t{6});
        // An empty list means that a reply from any address is accepted, as the sender of an
        // address query does not know it yet.
        QVERIFY(query.addresses.empty());

        const ExpectedReply write = ExpectedReplyTo(AssembleFrame(ParamWriteBody(1, 3, 0xFFFF)));
        QCOMPARE(write.length, std::size_t{8});
        QVERIFY(write.echo.has_value());

        // A count whose byte count cannot be carried in one byte: no reply can be right.
        const ExpectedReply huge = ExpectedReplyTo(AssembleFrame({1, 3, 0, 0, 0x01, 0x00}));
        // 0x0100 registers need 512 bytes of data, more than the 255 that a byte can state. The
        // length is still worked out in full: 5 + 512 = 517.
        QVERIFY(!huge.byteCount.has_value());
        QCOMPARE(huge.length, std::size_t{517});
    }

    void awaitedLength()
    {
        const ExpectedReply expected = ExpectedReplyTo(AssembleFrame(PollBody(1, 3, 0, 5)));
        QCOMPARE(AwaitedLength(expected, {}), std::size_t{15});
        // Until the second byte is in, the reply could still be of either kind, so the normal
        // length is awaited. With 0x83 it drops to 5, and the receiver need not wait for ten bytes
        // that will not come.
        QCOMPARE(AwaitedLength(expected, FromHex("01")), std::size_t{15});
        QCOMPARE(AwaitedLength(expected, FromHex("01 03")), std::size_t{15});
        QCOMPARE(AwaitedLength(expected, FromHex("01 83")), std::size_t{5});
    }

    void blockView_data()
    {
        QTest::addColumn<Bytes>("reply");
        QTest::addColumn<std::vector<int>>("registers");
        QTest::newRow("golden") << FromHex(kGoldenPollReply) << std::vector<int>{2500, 6000, 100, 400, 10000};
        QTest::newRow("without its CRC") << FromHex("01 03 04 00 01 00 02") << std::vector<int>{1, 2};
        // Whole registers are counted, limited by the byte count and by the bytes present: 255 are
        // claimed, three are there, which makes one register.
        QTest::newRow("byte count claims more") << FromHex("01 03 FF 00 01 00") << std::vector<int>{1};
        // Bytes behind the stated count are not data, so 00 02 is left out.
        QTest::newRow("byte count claims less") << FromHex("01 03 02 00 01 00 02 AA BB") << std::vector<int>{1};
        QTest::newRow("odd byte count") << FromHex("01 03 03 00 01 00 02") << std::vector<int>{1};
        QTest::newRow("header only") << FromHex("01 03 0A") << std::vector<int>{};
        QTest::newRow("two bytes") << FromHex("01 03") << std::vector<int>{};
        QTest::newRow("nothing") << Bytes{} << std::vector<int>{};
        // Registers are read without a sign: FE 0C is 65036, not -500.
        QTest::newRow("high values unsigned") << FromHex("01 03 02 FE 0C") << std::vector<int>{65036};
    }

    void blockView()
    {
        QFETCH(Bytes, reply);
        QFETCH(std::vector<int>, registers);
        const BlockReplyView view(reply);
        std::vector<int> read;
        for (int i = 0; i < view.RegisterCount(); ++i)
            read.push_back(view.Register(i));
        QCOMPARE(read, registers);
    }

    void singleValueAndAddressViews()
    {
        QCOMPARE(SingleValue(FromHex("01 03 02 4E 20")), std::optional<std::uint16_t>(20000));
        // Half a register gives no value at all and not a number made from its first byte.
        QCOMPARE(SingleValue(FromHex("01 03 02 4E")), std::nullopt);
        QCOMPARE(ReportedAddress(FromHex("07 25 01 07")), std::optional<std::uint8_t>(7));
        QCOMPARE(ReportedAddress(FromHex("07 25 01")), std::nullopt);
        QCOMPARE(ReportedAddress({}), std::nullopt);
    }

    void lineTime_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<int>("baud");
        QTest::addColumn<long long>("micros");
        // Ten bits per byte, rounded up to a whole microsecond: 80 bits at 9600 baud take 8333.3,
        // so 8334. Rounding down would give a time shorter than the line needs.
        QTest::newRow("request at 9600") << 8 << 9600 << 8334LL;
        QTest::newRow("poll reply at 19200") << 15 << 19200 << 7813LL;
        QTest::newRow("one byte at 4800") << 1 << 4800 << 2084LL;
        QTest::newRow("exact at 10000") << 10 << 10000 << 10000LL;
        QTest::newRow("no bytes") << 0 << 9600 << 0LL;
        // A rate of 0 gives no time at all instead of a division by zero.
        QTest::newRow("no rate") << 8 << 0 << 0LL;
    }

    void lineTime()
    {
        QFETCH(int, bytes);
        QFETCH(int, baud);
        QFETCH(long long, micros);
        QCOMPARE(LineTime(static_cast<std::size_t>(bytes), baud).count(), micros);
    }
};

QTEST_APPLESS_MAIN(ReplyCheckTest)
#include "reply_check_test.moc"
