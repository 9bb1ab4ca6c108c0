/*
 * Drives parameter reads and writes through a fixture with a recording serial port and a panel of
 * named boxes, then compares the frames sent, the texts shown and the shared state. A typical case
 * fills boxes, issues a command and looks at the last frame; reply cases go on to feed bytes back
 * and check the value boxes. Encoding and display are pinned in both directions: negatives travel
 * as value plus 65535, and parameters with four decimals travel multiplied by 10000. Refused input
 * has to leave the port and the command state as they were.
 */
#include <QtTest>

#include "sensor/parameters.h"
#include "sensor_fixture.h"

namespace {
// The commands' messages are compared with these texts character for character, punctuation
// included.
const QString kBadValue = QStringLiteral("你输入的值有误!");
const QString kBadStation = QStringLiteral("你输入的设备地址格式有误!");
const QString kPortClosed = QStringLiteral("打开串口出错，请确定串口是否已被占用");
// Registers 6 to 18 of a read-all reply; register 18 belongs to no parameter.
const char* kReadAllReply = "02 03 1A 30 39 4E 20 FF FE AF C8 00 00 03 E8 13 88 80 00 80 01 4E 20 FF FF 00 05 03 E7 00 00";
const QStringList kReadAllTexts{"1.2345", "2.0000", "-1",    "45000", "0", "1000",
                                "5000",   "32768",  "-32766", "2.0000", "0", "5"};

// toHex puts its separator between bytes but not after the last one, so the added blank gives the
// trailing blank that Sent() ends with: bytes 02 and 03 become "02 03 ".
QString FrameText(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper()) + ' ';
}
}  // namespace

// Qt Test runs the private slots in declaration order, and a slot with a matching _data slot runs
// once for each of its rows. A failed QCOMPARE or QVERIFY returns at once, so the checks after it
// in that row are skipped.
class ParametersTest : public QObject {
    Q_OBJECT
private slots:
    void tableMatchesFrames();
    void frames_data();
    void frames();
    void writeValue_data();
    void writeValue();
    void writeRefusedStation_data();
    void writeRefusedStation();
    void writeWithPortClosed();
    void writeFirstParameterDoesNothing();
    void shownText_data();
    void shownText();
    void roundTrip_data();
    void roundTrip();
    void decimalComma();
    void readAllReply();
    void readAllChecks_data();
    void readAllChecks();
    void singleReply_data();
    void singleReply();
    void singleReadWithPortClosedKeepsParamIndex();
};

// Ties the parameter table to the bytes really sent. The write half relies on start texts that can
// be encoded: after a refused write the read frame would still be the last one and would be
// compared instead.
void ParametersTest::tableMatchesFrames()
{
    const auto& table = model::ParamTable();
    for (int i = 0; i < model::kParamCount; ++i) {
        const model::ParamRow& row = table[static_cast<std::size_t>(i)];
        QCOMPARE(row.index, i);
        SensorFixture f;
        f.commands.ReadParam(i);
        // The parameters are read from registers 6 to 17, so the low address byte at offset 3 is
        // enough. Write registers such as 0x0A07 need both address bytes: 10 * 256 + 7 = 2567.
        QCOMPARE(static_cast<std::uint8_t>(f.serial.written.last().at(3)), row.readRegister);
        if (!row.writeRegister)
            continue;
        f.commands.WriteParam(i);
        const QByteArray frame = f.serial.written.last();
        QCOMPARE(static_cast<std::uint8_t>(frame.at(2)) * 256 + static_cast<std::uint8_t>(frame.at(3)),
                 int{*row.writeRegister});
    }
    // The loop skips rows without a write register, so the fact that parameter 0 has none needs a
    // check of its own.
    QVERIFY(!table[0].writeRegister);
}

// For the reads, the threshold is the length of the full reply: address, function, byte count and
// two CRC bytes, plus two bytes per register. Thirteen registers give 5 + 26 = 31, one gives 7.
void ParametersTest::frames_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("boxText");
    QTest::addColumn<QString>("frame");
    QTest::addColumn<int>("cmdType");
    QTest::addColumn<int>("threshold");

    QTest::newRow("read all") << "all" << -1 << "" << "02 03 00 06 00 0D 64 3D " << 1 << 31;
    QTest::newRow("read parameter 1") << "read" << 1 << "" << "02 03 00 07 00 01 35 F8 " << 2 << 7;
    // Parameter 1 is scaled, so 0.5 * 10000 = 5000 = 0x1388. Parameter 2 is not, so -1 + 65535 =
    // 65534 = 0xFFFE.
    QTest::newRow("write 0.5 to parameter 1") << "write" << 1 << "0.5" << "02 06 0A 07 13 88 36 B6 " << 3 << 6;
    QTest::newRow("write -1 to parameter 2") << "write" << 2 << "-1" << "02 06 0A 08 FF FE CB 93 " << 3 << 6;
}

void ParametersTest::frames()
{
    QFETCH(QString, command);
    QFETCH(int, index);
    QFETCH(QString, boxText);
    QFETCH(QString, frame);
    QFETCH(int, cmdType);
    QFETCH(int, threshold);
    SensorFixture f;
    f.panel.SetText("txtStationID", "2");
    f.panel.SetText("txtState", "old reply");
    // These two seeds differ from what the commands would store, which makes an unwanted change
    // visible. Reading all must move StartReadId to 6, and a single read must move ParamIndex; a
    // write leaves both alone.
    f.state.StartReadId = 3;
    f.state.ParamIndex = 9;
    // The single read gets an empty box, which must not stop it: the box content matters to
    // writes.
    if (index >= 0)
        f.SetBox("txtsetValue", index, boxText);

    if (command == "all")
        f.commands.ReadAllParams();
    else if (command == "read")
        f.commands.ReadParam(index);
    else
        f.commands.WriteParam(index);

    QVERIFY(f.panel.MessageTexts().isEmpty());
    // The frame is checked as logged text and as bytes handed to the port, because the two can
    // part: with a closed port a write is logged but not sent.
    QCOMPARE(f.Sent(), frame);
    QCOMPARE(FrameText(f.serial.written.last()), frame);
    QCOMPARE(int{f.state.CmdType}, cmdType);
    QCOMPARE(f.serial.RThreshold(), threshold);
    QCOMPARE(f.panel.Text("txtState"), QString());
    QCOMPARE(int{f.state.StartReadId}, command == "all" ? 6 : 3);
    QCOMPARE(int{f.state.ParamIndex}, command == "read" ? index : 9);
    QCOMPARE(f.panel.FrontLamp(), command == "write" ? exchange::lamp::Connected : exchange::lamp::Yellow);
    if (command == "write")
        QCOMPARE(f.Box("txtsetValue", index), boxText);
}

// The expected values follow from scaling where the parameter has it, adding 65535 to a negative
// result, then rounding half to even; what falls outside 0 to 65535 is refused. Rounding must come
// after the addition: -0.5 becomes 65534.5 and then 65534, whereas rounding first would give 0.
void ParametersTest::writeValue_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");  // -1: refused

    QTest::newRow("65535") << 3 << "65535" << 0xFFFF;
    // Near 65535 a single-precision number moves in steps of 1/256, so 65535.001 collapses to
    // 65535. 65535.5 is held exactly and stays above the limit.
    QTest::newRow("65535.001 is 65535 in single precision") << 4 << "65535.001" << 0xFFFF;
    QTest::newRow("65535.5 refused") << 3 << "65535.5" << -1;
    // -65536 + 65535 = -1 has no register form. -65535 in the next row gives 0 and is the lowest
    // whole number that fits.
    QTest::newRow("-65536 refused") << 3 << "-65536" << -1;
    QTest::newRow("-65535 to a signed one") << 2 << "-65535" << 0x0000;
    QTest::newRow("2.5 half to even") << 3 << "2.5" << 0x0002;
    QTest::newRow("3.5 half to even") << 3 << "3.5" << 0x0004;
    QTest::newRow("65534.5 half to even") << 4 << "65534.5" << 65534;
    QTest::newRow("-0.5 signed") << 2 << "-0.5" << 0xFFFE;
    QTest::newRow("-32767 signed") << 7 << "-32767" << 0x8000;
    // The hint for a parameter is no limit: 5000 goes out unchanged as 0x1388.
    QTest::newRow("5000 outside the hint") << 2 << "5000" << 0x1388;
    QTest::newRow("-20 with no factor of 10") << 10 << "-20" << 0xFFEB;
    QTest::newRow("-1 unsigned") << 3 << "-1" << 65534;
    QTest::newRow("1.2345 scaled") << 1 << "1.2345" << 0x3039;
    QTest::newRow("0.5 scaled") << 1 << "0.5" << 5000;
    QTest::newRow("-0.5 scaled") << 1 << "-0.5" << 60535;
    QTest::newRow("6.5535 scaled, highest") << 9 << "6.5535" << 65535;
    QTest::newRow("6.5536 scaled, no 16-bit form") << 9 << "6.5536" << -1;
    QTest::newRow("-6.5535 scaled, lowest") << 9 << "-6.5535" << 0;
    QTest::newRow("-6.5536 scaled, no 16-bit form") << 1 << "-6.5536" << -1;
    QTest::newRow("65535 scaled, no 16-bit form") << 1 << "65535" << -1;
    QTest::newRow("exponent") << 5 << "1e3" << 1000;
    QTest::newRow("blanks around") << 5 << " 12 " << 12;
    QTest::newRow("empty") << 3 << "" << -1;
    QTest::newRow("letters") << 3 << "12a" << -1;
    QTest::newRow("huge") << 3 << "1e300" << -1;
    QTest::newRow("beyond a double") << 3 << "1e400" << -1;
    QTest::newRow("beyond a double, negative") << 2 << "-1e400" << -1;
    QTest::newRow("ten thousand digits") << 3 << QString(10000, '9') << -1;
    // Too large and too small are treated differently: a number beyond a double's range is
    // refused, while one too close to zero counts as 0. The negative one also gives 0, not 65535,
    // since no offset is added to zero.
    QTest::newRow("below a double's step is 0") << 3 << "1e-400" << 0;
    QTest::newRow("below a double's step, negative, is 0") << 2 << "-1e-400" << 0;
    QTest::newRow("below a double's step, scaled, is 0") << 1 << "1e-400" << 0;
    QTest::newRow("inf") << 3 << "inf" << -1;
    QTest::newRow("nan") << 3 << "nan" << -1;
}

void ParametersTest::writeValue()
{
    QFETCH(int, index);
    QFETCH(QString, text);
    QFETCH(int, value);
    SensorFixture f;
    // The poll leaves one frame, its logged text and CmdBlockRead behind. A refused write must
    // keep all three; on an idle fixture, keeping them and resetting them would look alike.
    f.commands.SinglePoll();
    f.panel.SetText("txtState", "old reply");
    f.SetBox("txtsetValue", index, text);

    f.commands.WriteParam(index);

    // The encoder is asked directly as well, so that the command and the model must agree on what
    // is refused.
    QCOMPARE(model::EncodeParamValue(index, text).has_value(), value >= 0);
    if (value < 0) {
        QCOMPARE(f.panel.MessageTexts(), QStringList{kBadValue});
        QCOMPARE(f.serial.written.size(), 1);
        QCOMPARE(f.Sent(), QStringLiteral("01 03 00 00 00 05 85 C9 "));
        QCOMPARE(f.state.CmdType, exchange::CmdBlockRead);
        QCOMPARE(f.panel.Text("txtState"), QStringLiteral("old reply"));
        return;
    }
    QVERIFY(f.panel.MessageTexts().isEmpty());
    QCOMPARE(*model::EncodeParamValue(index, text), value);
    const QByteArray frame = f.serial.written.last();
    // The value travels high byte first: 1.2345 on parameter 1 is 12345, sent as 0x30 and then
    // 0x39.
    QCOMPARE(static_cast<std::uint8_t>(frame.at(4)), value >> 8);
    QCOMPARE(static_cast<std::uint8_t>(frame.at(5)), value & 0xFF);
    QCOMPARE(static_cast<std::uint8_t>(frame.at(1)), 0x06);
}

// A fraction in the station is dropped, so 255.9 goes out as 255. -0.5 is refused rather than cut
// to 0, so the sign counts before the fraction is dropped.
void ParametersTest::writeRefusedStation_data()
{
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("message");  // empty: sent to the station byte below
    QTest::addColumn<int>("address");

    QTest::newRow("letters") << "abc" << "1" << kBadStation << 0;
    QTest::newRow("empty") << "" << "1" << kBadStation << 0;
    QTest::newRow("256") << "256" << "1" << kBadStation << 0;
    QTest::newRow("-0.5") << "-0.5" << "1" << kBadStation << 0;
    // Both boxes are wrong here and a single message is expected, which pins the order of the two
    // checks.
    QTest::newRow("value is checked first") << "abc" << "x" << kBadValue << 0;
    QTest::newRow("255") << "255" << "1" << QString() << 255;
    QTest::newRow("0") << "0" << "1" << QString() << 0;
    QTest::newRow("255.9") << "255.9" << "1" << QString() << 255;
}

void ParametersTest::writeRefusedStation()
{
    QFETCH(QString, station);
    QFETCH(QString, value);
    QFETCH(QString, message);
    QFETCH(int, address);
    SensorFixture f;
    f.panel.SetText("txtStationID", station);
    f.SetBox("txtsetValue", 4, value);

    f.commands.WriteParam(4);

    if (!message.isEmpty()) {
        QCOMPARE(f.panel.MessageTexts(), QStringList{message});
        QVERIFY(f.serial.written.isEmpty());
        QCOMPARE(f.Sent(), QString());
        QCOMPARE(f.state.CmdType, exchange::CmdNone);
        return;
    }
    QVERIFY(f.panel.MessageTexts().isEmpty());
    QCOMPARE(static_cast<std::uint8_t>(f.serial.written.last().at(0)), address);
}

// A write on a closed port raises no message, unlike a single read. The frame is logged, CmdType
// moves to the write and PortReady stays true; the lamp is what shows the missing connection.
void ParametersTest::writeWithPortClosed()
{
    SensorFixture f;
    f.serial.SetPortOpen(false);
    f.SetBox("txtsetValue", 2, "-1");
    f.panel.SetText("txtStationID", "2");

    f.commands.WriteParam(2);

    QVERIFY(f.panel.MessageTexts().isEmpty());
    QCOMPARE(f.panel.FrontLamp(), exchange::lamp::NotConnected);
    QCOMPARE(f.Sent(), QStringLiteral("02 06 0A 08 FF FE CB 93 "));
    QVERIFY(f.serial.written.isEmpty());
    QCOMPARE(f.state.CmdType, exchange::CmdParamWrite);
    QVERIFY(f.state.PortReady);
}

// Parameter 0 has no write register, and 12 and -1 lie outside 0 to 11. Such calls return without
// a message, a frame or a logged text.
void ParametersTest::writeFirstParameterDoesNothing()
{
    SensorFixture f;
    f.commands.WriteParam(0);
    f.commands.WriteParam(12);
    f.commands.WriteParam(-1);
    f.commands.ReadParam(12);
    QVERIFY(f.panel.MessageTexts().isEmpty());
    QVERIFY(f.serial.written.isEmpty());
    QCOMPARE(f.Sent(), QString());
}

// Signed parameters show value - 65535 once the value is above 32768: 32769 gives -32766 and 65535
// gives 0, while 32768 itself stays positive. Scaled ones are divided by 10000 and carry no sign,
// so 65535 shows as 6.5535.
void ParametersTest::shownText_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("signed 0") << 2 << 0 << "0";
    QTest::newRow("signed 32768 stays positive") << 2 << 32768 << "32768";
    QTest::newRow("signed 32769") << 7 << 32769 << "-32766";
    QTest::newRow("signed 65534") << 8 << 65534 << "-1";
    QTest::newRow("signed 65535 is 0") << 11 << 65535 << "0";
    QTest::newRow("signed 65515") << 10 << 65515 << "-20";
    QTest::newRow("unsigned 45000") << 4 << 45000 << "45000";
    QTest::newRow("unsigned 65535") << 6 << 65535 << "65535";
    QTest::newRow("scaled 0") << 0 << 0 << "0.0000";
    QTest::newRow("scaled 5") << 1 << 5 << "0.0005";
    QTest::newRow("scaled 10000") << 1 << 10000 << "1.0000";
    QTest::newRow("scaled 65535") << 9 << 65535 << "6.5535";
}

void ParametersTest::shownText()
{
    QFETCH(int, index);
    QFETCH(int, value);
    QFETCH(QString, text);
    SensorFixture f;
    // Parameter registers start at 6, so index 9 arrives as register 15.
    f.commands.ShowRegister(6 + index, static_cast<std::uint16_t>(value));
    QCOMPARE(f.Box("txtsetValue", index), text);
    // The other boxes must still hold their start texts; otherwise a value that also landed in a
    // neighbouring box would go unnoticed.
    for (int other = 0; other < model::kParamCount; ++other)
        if (other != index)
            QCOMPARE(f.Box("txtsetValue", other), QString::fromUtf8(model::ParamTable()[other].startText));
}

// Several inputs do not come back as typed, and these rows pin that. Signed 40000 is above 32768
// and reads back as 40000 - 65535 = -25535; scaled -0.5 is sent as 60535 and reads back as 6.0535.
void ParametersTest::roundTrip_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("readBack");

    QTest::newRow("signed -2000") << 2 << "-2000" << "-2000";
    QTest::newRow("signed -32766") << 7 << "-32766" << "-32766";
    QTest::newRow("signed -32767 comes back positive") << 7 << "-32767" << "32768";
    QTest::newRow("signed 40000") << 8 << "40000" << "-25535";
    QTest::newRow("signed -40000") << 8 << "-40000" << "25535";
    QTest::newRow("signed -0.5") << 2 << "-0.5" << "-1";
    QTest::newRow("unsigned -1") << 3 << "-1" << "65534";
    QTest::newRow("scaled 1.5") << 9 << "1.5" << "1.5000";
    QTest::newRow("scaled -0.5") << 1 << "-0.5" << "6.0535";
}

void ParametersTest::roundTrip()
{
    QFETCH(int, index);
    QFETCH(QString, written);
    QFETCH(QString, readBack);
    const auto value = model::EncodeParamValue(index, written);
    // Returns on a refused value, so the dereference below always has one.
    QVERIFY(value);
    QCOMPARE(model::ParamValueText(index, *value), readBack);
}

// Register 7 is parameter 1, so 12345 shows with a comma under the German locale and must encode
// to 0x3039 again. A typed 0.5 gives 5000, 0x1388, under the same locale.
void ParametersTest::decimalComma()
{
    LocaleScope german(QLocale(QLocale::German, QLocale::Germany));
    SensorFixture f;
    f.commands.ShowRegister(7, 12345);
    QCOMPARE(f.Box("txtsetValue", 1), QStringLiteral("1,2345"));
    // What the window shows can be written back, and '.' keeps working.
    f.commands.WriteParam(1);
    QCOMPARE(static_cast<std::uint8_t>(f.serial.written.last().at(4)), 0x30);
    QCOMPARE(static_cast<std::uint8_t>(f.serial.written.last().at(5)), 0x39);
    f.SetBox("txtsetValue", 1, "0.5");
    f.commands.WriteParam(1);
    QCOMPARE(f.Sent(), QStringLiteral("01 06 0A 07 13 88 36 85 "));
    QVERIFY(f.panel.MessageTexts().isEmpty());
}

// Register n lands in box n - 6 with that parameter's own format: 0xFFFE in register 8 shows as -1
// in box 2, while 0xAFC8 in register 9 shows as 45000 in box 3.
void ParametersTest::readAllReply()
{
    SensorFixture f;
    f.panel.SetText("txtStationID", "2");
    f.commands.ReadAllParams();
    f.Reply(kReadAllReply);

    for (int i = 0; i < model::kParamCount; ++i)
        QCOMPARE(f.Box("txtsetValue", i), kReadAllTexts.at(i));
    // The txtValue boxes are a separate group that a read-all reply must not touch.
    for (int i = 0; i < 6; ++i)
        QCOMPARE(f.Box("txtValue", i), QStringLiteral("0"));
}

// The boxes are validated even though reading all has a fixed range: with start 300 the frame
// still asks for 0x0D registers from 6. A length of 7.9 passes and 8 does not, and a length that
// is no number gets a different message from one out of range.
void ParametersTest::readAllChecks_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");  // empty: sent

    QTest::newRow("length 0") << "txtDataLength" << "0" << "你输入的数据长度格式有误,正确的值应该为1-7!";
    QTest::newRow("length 8") << "txtDataLength" << "8" << "你输入的数据长度格式有误,正确的值应该为1-7!";
    QTest::newRow("length 7.9") << "txtDataLength" << "7.9" << QString();
    QTest::newRow("start not a number") << "txtStartID" << "s" << "你输入的起始地址格式有误!";
    QTest::newRow("start 300 is not used") << "txtStartID" << "300" << QString();
    QTest::newRow("station letters") << "txtStationID" << "x" << QString(kBadStation);
    QTest::newRow("function letters") << "txtFunID" << "x" << "你输入的功能码格式有误!";
    QTest::newRow("length letters") << "txtDataLength" << "x" << "你输入的数据长度格式有误!";
}

void ParametersTest::readAllChecks()
{
    QFETCH(QString, box);
    QFETCH(QString, text);
    QFETCH(QString, message);
    SensorFixture f;
    f.panel.SetText(box, text);
    f.panel.SetText("txtState", "old reply");

    f.commands.ReadAllParams();

    if (message.isEmpty()) {
        QVERIFY(f.panel.MessageTexts().isEmpty());
        QCOMPARE(f.Sent(), QStringLiteral("01 03 00 06 00 0D 64 0E "));
        return;
    }
    QCOMPARE(f.panel.MessageTexts(), QStringList{message});
    QVERIFY(f.serial.written.isEmpty());
    QCOMPARE(f.panel.Text("txtState"), QStringLiteral("old reply"));
    QCOMPARE(f.state.CmdType, exchange::CmdNone);
}

// Bytes 3 and 4, high byte first, decide what is shown, so 00 0C gives 12 whatever the bytes
// before them say. The CRC may be absent, but with four bytes the low half is missing and the box
// keeps its earlier 1.
void ParametersTest::singleReply_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("text");

    QTest::newRow("parameter 9, 20000") << 9 << "01 03 02 4E 20 00 00" << "2.0000";
    QTest::newRow("parameter 2, 65534") << 2 << "01 03 02 FF FE 00 00" << "-1";
    QTest::newRow("parameter 5, 45000") << 5 << "01 03 02 AF C8 00 00" << "45000";
    QTest::newRow("five bytes are enough") << 5 << "01 03 02 00 07" << "7";
    QTest::newRow("four bytes leave the box") << 5 << "01 03 02 00" << "1";
    QTest::newRow("nothing checked: wrong function") << 7 << "09 10 FF 00 0C 12 34" << "12";
}

void ParametersTest::singleReply()
{
    QFETCH(int, index);
    QFETCH(QString, reply);
    QFETCH(QString, text);
    SensorFixture f;
    f.commands.ReadParam(index);
    // A read reply carries no register address, so the ParamIndex stored by the request is what
    // picks the box and its format.
    QCOMPARE(int{f.state.ParamIndex}, index);

    f.Reply(reply.toLatin1().constData());

    QCOMPARE(f.Box("txtsetValue", index), text);
    // The received bytes are shown even when they are too few to fill the value box.
    QCOMPARE(f.panel.Text("txtState"), ' ' + reply);
}

// The refused second read must leave the first request's traces in place: 0x0A in the logged frame
// is register 10, parameter 4, whereas parameter 9 would ask for 0x0F. ParamIndex thus still names
// the last request that was sent.
void ParametersTest::singleReadWithPortClosedKeepsParamIndex()
{
    SensorFixture f;
    f.commands.ReadParam(4);
    f.serial.SetPortOpen(false);

    f.commands.ReadParam(9);

    QCOMPARE(f.panel.MessageTexts(), QStringList{kPortClosed});
    QCOMPARE(int{f.state.ParamIndex}, 4);
    QVERIFY(!f.state.PortReady);
    QCOMPARE(f.panel.FrontLamp(), exchange::lamp::NotConnected);
    QCOMPARE(f.Sent(), QStringLiteral("01 03 00 0A 00 01 A4 08 "));
}

QTEST_GUILESS_MAIN(ParametersTest)
#include "tst_parameters.moc"
