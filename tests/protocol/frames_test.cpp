#include <QtTest>

#include "protocol/frame.h"
#include "protocol/hex_text.h"
#include "protocol/request_catalogue.h"

using namespace protocol;

Q_DECLARE_METATYPE(protocol::Body)

namespace {
QString SentText(const Body& body)
{
    return QString::fromStdString(SentFrameText(AssembleFrame(body)));
}
}  // namespace

class FramesTest : public QObject {
    Q_OBJECT
private slots:
    void crcCheckValue()
    {
        const std::string text = "123456789";
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
        QCOMPARE(Crc16Value(bytes, text.size()), std::uint16_t{0x4B37});
    }

    void crcBytesAreLowOrderFirst()
    {
        const Frame frame = AssembleFrame(PollBody(1, 3, 0, 5));
        const CrcPair crc = Crc16(frame, 5);
        QCOMPARE(crc.HiByte, std::uint8_t{0x85});  // low-order byte of 0xC985
        QCOMPARE(crc.LoByte, std::uint8_t{0xC9});
    }

    void crcCoversOnlyTheGivenIndices()
    {
        Frame frame = AssembleFrame(PollBody(1, 3, 0, 5));
        const CrcPair before = Crc16(frame, 5);
        frame[6] = 0x12;
        frame[7] = 0x34;
        const CrcPair after = Crc16(frame, 5);
        QCOMPARE(after.HiByte, before.HiByte);
        QCOMPARE(after.LoByte, before.LoByte);
    }

    void goldenFrames_data()
    {
        QTest::addColumn<Body>("body");
        QTest::addColumn<QString>("text");
        QTest::newRow("default poll") << PollBody(1, 3, 0, 5) << "01 03 00 00 00 05 85 C9 ";
        QTest::newRow("poll station 2") << PollBody(2, 3, 0, 5) << "02 03 00 00 00 05 85 FA ";
        QTest::newRow("poll station 300 sent as 0") << PollBody(0, 3, 0, 5) << "00 03 00 00 00 05 84 18 ";
        QTest::newRow("poll count 7") << PollBody(1, 3, 0, 7) << "01 03 00 00 00 07 04 08 ";
        QTest::newRow("batch read station 2") << BatchParamReadBody(2, 3) << "02 03 00 06 00 0D 64 3D ";
        QTest::newRow("single read param 11") << SingleParamReadBody(1, 3, 11) << "01 03 00 11 00 01 D4 0F ";
        QTest::newRow("single read param 1 station 2") << SingleParamReadBody(2, 3, 1) << "02 03 00 07 00 01 35 F8 ";
        QTest::newRow("write 0.5 to param 1") << ParamWriteBody(2, 1, 5000) << "02 06 0A 07 13 88 36 B6 ";
        QTest::newRow("write -1 to param 2") << ParamWriteBody(2, 2, 65534) << "02 06 0A 08 FF FE CB 93 ";
        QTest::newRow("address query") << AddressQueryBody() << "FA 25 02 00 00 01 99 FE ";
        QTest::newRow("address change 1 to 2") << AddressChangeBody(1, 2) << "01 06 0B 00 00 02 0A 2F ";
        QTest::newRow("address change 1 to 1") << AddressChangeBody(1, 1) << "01 06 0B 00 00 01 4A 2E ";
        QTest::newRow("six zero bytes") << Body{} << "00 00 00 00 00 00 00 1B ";
    }

    void goldenFrames()
    {
        QFETCH(Body, body);
        QFETCH(QString, text);
        QCOMPARE(SentText(body), text);
    }

    void formatHex_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "00";
        QTest::newRow("9") << 9 << "09";
        QTest::newRow("10") << 10 << "0A";
        QTest::newRow("171") << 171 << "AB";
        QTest::newRow("250") << 250 << "FA";
        QTest::newRow("255") << 255 << "FF";
    }

    void formatHex()
    {
        QFETCH(int, value);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(FormatHex(static_cast<std::uint8_t>(value))), text);
    }

    void receivedText()
    {
        const std::vector<std::uint8_t> bytes{0x00, 0x64, 0x0F, 0xA0};
        QCOMPARE(QString::fromStdString(ReceivedText(bytes)), QString(" 00 64 0F A0"));
        QCOMPARE(QString::fromStdString(ReceivedText({})), QString());
    }

    void readReplyLength()
    {
        QCOMPARE(ReadReplyLength(5), 15);
        QCOMPARE(ReadReplyLength(13), 31);
        QCOMPARE(ReadReplyLength(1), 7);
        QCOMPARE(ReadReplyLength(255), 515);
    }

    void catalogue_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("guarded");
        QTest::addColumn<int>("cmdType");
        QTest::addColumn<int>("startReadId");  // -1: left as it was
        QTest::newRow("single poll") << int(RequestKind::SinglePoll) << true << 1 << 0;
        QTest::newRow("batch read") << int(RequestKind::BatchParamRead) << true << 1 << 6;
        QTest::newRow("single read") << int(RequestKind::SingleParamRead) << true << 2 << -1;
        QTest::newRow("write") << int(RequestKind::ParamWrite) << false << 3 << -1;
        QTest::newRow("address query") << int(RequestKind::AddressQuery) << false << 5 << -1;
        QTest::newRow("address change") << int(RequestKind::AddressChange) << false << 5 << -1;
    }

    void catalogue()
    {
        QFETCH(int, kind);
        QFETCH(bool, guarded);
        QFETCH(int, cmdType);
        QFETCH(int, startReadId);
        const RequestCatalogueEntry& entry = Catalogue(static_cast<RequestKind>(kind));
        QCOMPARE(int(entry.kind), kind);
        QCOMPARE(entry.sequence == SendSequence::Guarded, guarded);
        QCOMPARE(int(entry.cmdType), cmdType);
        QCOMPARE(entry.startReadId.value_or(-1), startReadId);
        QCOMPARE(entry.fixedThreshold.has_value(), !guarded);
    }
};

QTEST_APPLESS_MAIN(FramesTest)
#include "frames_test.moc"
