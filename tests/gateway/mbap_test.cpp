// Modbus TCP requests cut from a client's stream, and their way to the bus
// and back.
#include <QtTest>

#include "byte_text.h"
#include "gateway/mbap_frames.h"
#include "gateway/mbap_request_parser.h"

using gateway::MbapFault;
using gateway::MbapRequestParser;
// Lets the fault travel through QVariant, which the test table's columns and QFETCH need for a
// type Qt does not know.
Q_DECLARE_METATYPE(MbapFault)

namespace {

// Feeds the stream in chunks of `chunk` bytes, taking requests out as they
// come, as the server does. The requests as "TTTT UU PDU" texts.
struct Parsed {
    std::vector<std::string> requests;
    MbapFault fault = MbapFault::None;
    std::size_t fedWhenClosed = 0;  // bytes taken before the fault was found
};

std::string Text(const gateway::MbapRequest& request)
{
    char head[16];
    std::snprintf(head, sizeof head, "%04X %02X", request.transactionId, request.unitId);
    std::string text = head;
    for (const std::uint8_t byte : request.pdu) {
        // The buffer can be reused here because its first content is already copied into the text.
        std::snprintf(head, sizeof head, " %02X", byte);
        text += head;
    }
    return text;
}

// Alternates between emptying the parser and feeding it, until a fault shows or the stream is used
// up. A request still incomplete at the end is no fault: it just gives no entry.
Parsed ParseInChunks(const Bytes& stream, std::size_t chunk)
{
    MbapRequestParser parser;
    Parsed parsed;
    std::size_t fed = 0;
    while (parser.Fault() == MbapFault::None) {
        // Requests come out before more bytes go in: the parser holds one frame at most, so with a
        // full buffer Feed could take nothing and the loop would not advance.
        while (auto request = parser.Next())
            parsed.requests.push_back(Text(*request));
        // The fault is read again because Next is what finds it, after the loop condition was
        // checked.
        if (parser.Fault() != MbapFault::None || fed == stream.size())
            break;
        const std::size_t offered = std::min(chunk, stream.size() - fed);
        // Feed may take fewer bytes than offered. Counting only those taken means the rest is
        // offered again in the next round.
        fed += parser.Feed({stream.data() + fed, offered});
        if (parser.Buffered() > gateway::kLongestMbapFrame)
            qFatal("the parser holds more than a frame");
    }
    parsed.fault = parser.Fault();
    parsed.fedWhenClosed = fed;
    return parsed;
}

}  // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills the table for
// its namesake, which then runs once per row.
class MbapTest : public QObject {
    Q_OBJECT
private slots:
    void cutsRequests_data()
    {
        QTest::addColumn<QString>("stream");
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<MbapFault>("fault");

        // The trailing space lets later rows append a second request to this text.
        const QString read = "00 01 00 00 00 06 03 03 00 00 00 06 ";
        QTest::newRow("a read") << read << QStringList{"0001 03 03 00 00 00 06"} << MbapFault::None;
        QTest::newRow("two reads back to back") << read + "12 34 00 00 00 06 FA 25 02 00 00 01"
                                                << QStringList{"0001 03 03 00 00 00 06", "1234 FA 25 02 00 00 01"} << MbapFault::None;
        // The header announces six bytes after the length field and four have come, so the parser
        // waits: no request and no fault.
        QTest::newRow("a read not all here") << "00 01 00 00 00 06 03 03 00 00" << QStringList{} << MbapFault::None;
        QTest::newRow("a write single") << "00 02 00 00 00 06 07 06 0A 07 27 10" << QStringList{"0002 07 06 0A 07 27 10"} << MbapFault::None;
        // Length 0x0B is 11: unit 1, function 1, first register 2, count 2, byte count 1 and
        // values 4.
        QTest::newRow("a write multiple") << "00 03 00 00 00 0B 01 10 0A 07 00 02 04 27 10 00 00"
                                          << QStringList{"0003 01 10 0A 07 00 02 04 27 10 00 00"} << MbapFault::None;
        QTest::newRow("broadcast") << "00 04 00 00 00 06 00 06 0B 00 00 05" << QStringList{"0004 00 06 0B 00 00 05"} << MbapFault::None;
        // Answered with exception 0x01 by the gateway, never put on the bus.
        QTest::newRow("an unknown function, any length") << "00 05 00 00 00 04 01 2B 0E 01" << QStringList{"0005 01 2B 0E 01"} << MbapFault::None;
        QTest::newRow("the shortest request") << "00 06 00 00 00 02 01 07" << QStringList{"0006 01 07"} << MbapFault::None;
        // Length 0xFE is 254: the unit and a PDU of 253 bytes, here the function and 252 zeros.
        // With the six bytes before the unit the frame has 260 bytes.
        QTest::newRow("the longest request") << "00 07 00 00 00 FE 01 41" + QString(" 00").repeated(252)
                                             << QStringList{"0007 01 41" + QString(" 00").repeated(252)} << MbapFault::None;

        QTest::newRow("protocol id 1") << "00 01 00 01 00 06 03 03 00 00 00 06" << QStringList{} << MbapFault::ProtocolId;
        QTest::newRow("length 0") << "00 01 00 00 00 00" << QStringList{} << MbapFault::Length;
        QTest::newRow("length 1: no function") << "00 01 00 00 00 01 03" << QStringList{} << MbapFault::Length;
        // One more than the longest length accepted, 254. The fault is found from the header,
        // without the announced bytes.
        QTest::newRow("length 255") << "00 01 00 00 00 FF 03" << QStringList{} << MbapFault::Length;
        QTest::newRow("length 0xFFFF") << "00 01 00 00 FF FF" << QStringList{} << MbapFault::Length;
        // A read's PDU has five bytes, so with the unit the length must be 6; 7 and 5 are both
        // refused.
        QTest::newRow("a read with length 7") << "00 01 00 00 00 07 03 03 00 00 00 06 00" << QStringList{} << MbapFault::LengthMismatch;
        QTest::newRow("a read with length 5") << "00 01 00 00 00 05 03 03 00 00 00" << QStringList{} << MbapFault::LengthMismatch;
        QTest::newRow("an address query with length 254") << "00 01 00 00 00 FE FA 25" << QStringList{} << MbapFault::LengthMismatch;
        // The byte count of 4 makes the request 11 bytes long from the unit on, but the header
        // announces 10.
        QTest::newRow("a write multiple one byte short") << "00 03 00 00 00 0A 01 10 0A 07 00 02 04 27 10 00"
                                                         << QStringList{} << MbapFault::LengthMismatch;
        QTest::newRow("a write multiple shorter than its header") << "00 03 00 00 00 04 01 10 0A 07" << QStringList{} << MbapFault::LengthMismatch;
        // The length agrees with the byte count of 4, but three registers need 6 value bytes, so
        // the request contradicts itself.
        QTest::newRow("a write multiple whose counts disagree") << "00 03 00 00 00 0B 01 10 0A 07 00 03 04 27 10 00 00"
                                                                << QStringList{} << MbapFault::LengthMismatch;
        // The fault does not take back the request before it: that one was handed out before the
        // bad header was looked at.
        QTest::newRow("a good request, then a bad one") << read + "00 02 00 09 00 06" << QStringList{"0001 03 03 00 00 00 06"}
                                                        << MbapFault::ProtocolId;
    }

    void cutsRequests()
    {
        QFETCH(QString, stream);
        QFETCH(QStringList, requests);
        QFETCH(MbapFault, fault);
        const Bytes bytes = HexBytes(stream.toStdString());
        // Single bytes stop at every possible boundary, five bytes split the six bytes up to the
        // length field, and the last size offers the whole stream at once.
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{5}, bytes.size() + 1}) {
            const Parsed parsed = ParseInChunks(bytes, chunk);
            QStringList got;
            for (const std::string& request : parsed.requests)
                got << QString::fromStdString(request);
            QCOMPARE(got, requests);
            QCOMPARE(parsed.fault, fault);
        }
    }

    // A client that announced too much is not waited for: the function code
    // tells the mismatch.
    void findsAMismatchBeforeTheAnnouncedLengthHasCome()
    {
        const Parsed parsed = ParseInChunks(HexBytes("00 01 00 00 00 FE 01 03 00 00 00 06"), 1);
        QCOMPARE(parsed.fault, MbapFault::LengthMismatch);
        // Six bytes up to the length field, the unit and the function code make 8: a read needs
        // length 6, not 254, and the four bytes left are never fed.
        QCOMPARE(parsed.fedWhenClosed, 8u);
    }

    void takesNoMoreThanOneFrame()
    {
        MbapRequestParser parser;
        const Bytes noise(10'000, 0x00);  // requests that are all header: protocol 0, length 0 -> fault
        // Announces 254 bytes, of which the unit and function are here. The parser therefore has
        // room for 252 more, and function 0x41 has no fixed length that could contradict the
        // header.
        const Bytes head = HexBytes("00 01 00 00 00 FE 01 41");
        QCOMPARE(parser.Feed(head), head.size());
        QCOMPARE(parser.Feed(noise), gateway::kLongestMbapFrame - head.size());
        QVERIFY(parser.Next());
        QCOMPARE(parser.Buffered(), 0u);
        // Once Next has taken the request out, the whole buffer is free again. These zeros then
        // read as a header with length 0, and after that fault Feed takes nothing more.
        QCOMPARE(parser.Feed(noise), gateway::kLongestMbapFrame);
        QVERIFY(!parser.Next());
        QCOMPARE(parser.Fault(), MbapFault::Length);
        QCOMPARE(parser.Feed(noise), 0u);
    }

    void carriesARequestOntoTheBus()
    {
        // On the bus the unit becomes the address and a CRC follows the PDU; the transaction id is
        // not carried along.
        const gateway::MbapRequest request{0x1234, 0x03, HexBytes("03 00 00 00 05")};
        QCOMPARE(gateway::RtuFrameFor(request), WithCrc(HexBytes("03 03 00 00 00 05")));
        // The CRC is written out here, so this case does not depend on the helper that appends it.
        const gateway::MbapRequest query{1, 0xFA, HexBytes("25 02 00 00 01")};
        QCOMPARE(gateway::RtuFrameFor(query), HexBytes("FA 25 02 00 00 01 99 FE"));
    }

    void carriesAReplyBack_data()
    {
        QTest::addColumn<QString>("rtuReply");
        QTest::addColumn<QString>("mbapReply");  // empty: refused
        const QString read = "03 03 04 01 02 03 04";
        QTest::newRow("a read reply") << read << "12 34 00 00 00 07 03 03 04 01 02 03 04";
        // The length counts the unit and the PDU but not the RTU frame's CRC: 03 83 02 gives 3.
        QTest::newRow("an exception reply") << "03 83 02" << "12 34 00 00 00 03 03 83 02";
        // The address query asked at 250 is answered from the sensor's address.
        QTest::newRow("the address query's reply keeps the unit asked") << "07 25 01 07" << "12 34 00 00 00 04 03 25 01 07";
        QTest::newRow("address and function only") << "03 11" << "12 34 00 00 00 02 03 11";
    }

    void carriesAReplyBack()
    {
        QFETCH(QString, rtuReply);
        QFETCH(QString, mbapReply);
        // The transaction id and unit come from the caller, since an RTU reply has no transaction
        // id and may carry another address.
        const auto converted = gateway::MbapReplyFromRtu(0x1234, 0x03, WithCrc(HexBytes(rtuReply.toStdString())));
        QVERIFY(converted);
        QCOMPARE(*converted, HexBytes(mbapReply.toStdString()));
    }

    void refusesABadReply()
    {
        Bytes reply = WithCrc(HexBytes("03 03 04 01 02 03 04"));
        // One flipped bit in the CRC is enough for the reply to be refused.
        reply.back() ^= 1;
        QVERIFY(!gateway::MbapReplyFromRtu(1, 3, reply));
        QVERIFY(!gateway::MbapReplyFromRtu(1, 3, HexBytes("03 03 40")));
        QVERIFY(!gateway::MbapReplyFromRtu(1, 3, {}));
        // More than an MBAP frame can carry.
        QVERIFY(!gateway::MbapReplyFromRtu(1, 3, WithCrc(Bytes(255, 0x03))));
        // Without its CRC this reply has 254 bytes, the most the length field may announce; the
        // one above has 255.
        QVERIFY(gateway::MbapReplyFromRtu(1, 3, WithCrc(Bytes(254, 0x03))));
    }

    void buildsExceptionReplies()
    {
        // The function comes back with its top bit set, 0x06 as 0x86, followed by the exception
        // code. Unit, function and code make length 3.
        QCOMPARE(gateway::MbapExceptionReply(0x0102, 0x05, 0x06, gateway::kIllegalFunction), HexBytes("01 02 00 00 00 03 05 86 01"));
        QCOMPARE(gateway::MbapExceptionReply(7, 0x20, 0x03, gateway::kGatewayPathUnavailable), HexBytes("00 07 00 00 00 03 20 83 0A"));
        QCOMPARE(gateway::MbapExceptionReply(8, 0x21, 0x04, gateway::kGatewayTargetFailedToRespond), HexBytes("00 08 00 00 00 03 21 84 0B"));
    }

    // A broadcast, or an address change the sensor confirmed in its own
    // form, is answered as every Modbus TCP client decodes a write.
    void buildsWriteEchoes()
    {
        QCOMPARE(gateway::MbapWriteEcho(0x0102, 0, HexBytes("06 0A 0D 00 05")), HexBytes("01 02 00 00 00 06 00 06 0A 0D 00 05"));
        QCOMPARE(gateway::MbapWriteEcho(9, 6, HexBytes("06 0B 00 00 0E")), HexBytes("00 09 00 00 00 06 06 06 0B 00 00 0E"));
        // A block write is answered with its function, first register and count. The byte count
        // and values are left out, so the length is 6, as for a single write.
        QCOMPARE(gateway::MbapWriteEcho(3, 0, HexBytes("10 0A 07 00 02 04 27 10 00 05")), HexBytes("00 03 00 00 00 06 00 10 0A 07 00 02"));
    }
};

// Runs the tests without creating an application object. The moc file is included below because
// the Q_OBJECT class is declared in this source file.
QTEST_APPLESS_MAIN(MbapTest)
#include "mbap_test.moc"
