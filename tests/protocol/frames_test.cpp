/*
 * Checks the CRC, the hex text and the reply length of the protocol code against fixed byte
 * sequences. A frame is a request body of six bytes followed by its CRC, and the tests look at
 * that CRC both as a pair of bytes and as appended to a byte array or vector. The expected values
 * are written out as literals and not computed, so an error in the code cannot repeat itself in
 * the test.
 */
#include <QtTest>

#include "protocol/byte_view.h"
#include "protocol/frame.h"
#include "protocol/hex_text.h"
#include "protocol/requests.h"

using namespace protocol;

class FramesTest : public QObject {
    Q_OBJECT
private slots:
    void crcCheckValue()
    {
        // The customary check string for CRCs; 0x4B37 is the published result for the Modbus
        // variant.
        const std::string text = "123456789";
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
        QCOMPARE(Crc16Value(bytes, text.size()), std::uint16_t{0x4B37});
    }

    void crcBytesAreLowOrderFirst()
    {
        const Frame frame = AssembleFrame(ReadRegistersBody(1, 3, 0, 5));
        // The second argument is the last index covered: 0 to 5 are the body, 6 and 7 the CRC's
        // own place.
        const CrcPair crc = Crc16(frame, 5);
        QCOMPARE(crc.HiByte, std::uint8_t{0x85});  // low-order byte of 0xC985
        QCOMPARE(crc.LoByte, std::uint8_t{0xC9});
    }

    void crcCoversOnlyTheGivenIndices()
    {
        Frame frame = AssembleFrame(ReadRegistersBody(1, 3, 0, 5));
        const CrcPair before = Crc16(frame, 5);
        frame[6] = 0x12;
        frame[7] = 0x34;
        const CrcPair after = Crc16(frame, 5);
        QCOMPARE(after.HiByte, before.HiByte);
        QCOMPARE(after.LoByte, before.LoByte);
    }

    void appendCrc_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("read one register") << QByteArray::fromHex("030300000001") << QByteArray::fromHex("03030000000185E8");
        QTest::newRow("address query") << QByteArray::fromHex("FA2502000001") << QByteArray::fromHex("FA250200000199FE");
        QTest::newRow("three bytes") << QByteArray::fromHex("018302") << QByteArray::fromHex("018302C0F1");
        // With no bytes to work on, the CRC stays at its starting value 0xFFFF.
        QTest::newRow("nothing") << QByteArray() << QByteArray::fromHex("FFFF");
    }

    void appendCrc()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, frame);
        AppendCrc(body);
        QCOMPARE(body.toHex(' '), frame.toHex(' '));
        // The expected frame without its two CRC bytes is the body again; `body` itself has
        // already grown.
        std::vector<std::uint8_t> asVector(frame.begin(), frame.end() - 2);
        AppendCrc(asVector);
        QVERIFY(std::equal(asVector.begin(), asVector.end(), ByteView(frame).begin(), ByteView(frame).end()));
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
        // A blank stands before each byte, the first included.
        QCOMPARE(QString::fromStdString(ReceivedText(bytes)), QString(" 00 64 0F A0"));
        QCOMPARE(QString::fromStdString(ReceivedText({})), QString());
    }

    void readReplyLength()
    {
        // Five bytes around two per register: 5 + 2 * 5 = 15, and 5 + 2 * 255 = 515.
        QCOMPARE(ReadReplyLength(5), 15);
        QCOMPARE(ReadReplyLength(13), 31);
        QCOMPARE(ReadReplyLength(1), 7);
        QCOMPARE(ReadReplyLength(255), 515);
    }

};

QTEST_APPLESS_MAIN(FramesTest)
#include "frames_test.moc"
