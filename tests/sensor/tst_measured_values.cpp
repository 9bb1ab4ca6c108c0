/*
 * Follows a poll for measured values from the panel boxes to the shown results. SinglePoll checks
 * the boxes, builds the frame, stores the reply length and start register in the shared state and
 * arms the port; the reply is then decoded by that state, since it carries no register numbers
 * itself. Registers 0 to 5 go to txtValue with a scale of their own, and those from 6 on to the
 * parameter boxes. A refused poll must leave the earlier request as it was. The last test checks
 * what a reply hands on through SampleTaken.
 */
#include <QtTest>

#include "sensor_fixture.h"

namespace {
const QString kStation = QStringLiteral("你输入的设备地址格式有误!");
const QString kFunction = QStringLiteral("你输入的功能码格式有误!");
const QString kLength = QStringLiteral("你输入的数据长度格式有误!");
const QString kStart = QStringLiteral("你输入的起始地址格式有误!");
const QString kCountRange = QStringLiteral("你输入的数据长度格式有误,正确的值应该为1-7!");
// Fully opaque colours in the form AARRGGBB; red marks a box that no reply has touched yet.
constexpr QRgb kRed = 0xFFFF0000;
constexpr QRgb kBlack = 0xFF000000;
}  // namespace

class MeasuredValuesTest : public QObject {
    Q_OBJECT
private slots:
    void pollFrame_data();
    void pollFrame();
    void pollChecks_data();
    void pollChecks();
    void pollWithPortClosed();
    void defaultReply();
    void registerText_data();
    void registerText();
    void registerTextWithDecimalComma();
    void replyNumberedFromStartRegister_data();
    void replyNumberedFromStartRegister();
    void sixAndSevenRegisters();
    void sampleForRecordingAndChart();
};

void MeasuredValuesTest::pollFrame_data()
{
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("function");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("frame");
    QTest::addColumn<int>("threshold");

    // The threshold is the whole reply: three bytes ahead of the data, two per register and two
    // for the checksum. Five registers give 3 + 10 + 2 = 15, one gives 7 and seven give 19.
    QTest::newRow("start-up boxes") << "1" << "3" << "0" << "5" << "01 03 00 00 00 05 85 C9 " << 15;
    QTest::newRow("station 2") << "2" << "3" << "0" << "5" << "02 03 00 00 00 05 85 FA " << 15;
    QTest::newRow("station 2.9 is 2") << "2.9" << "3" << "0" << "5" << "02 03 00 00 00 05 85 FA " << 15;
    // A station that does not fit a byte is sent as 0 without a message.
    QTest::newRow("station 300 goes to 0") << "300" << "3" << "0" << "5" << "00 03 00 00 00 05 84 18 " << 15;
    // Too large for a double, the text still counts as a number, so it ends as 0 in the frame and
    // not in the "not a number" message.
    QTest::newRow("station beyond a double goes to 0") << "1e400" << "3" << "0" << "5" << "00 03 00 00 00 05 84 18 " << 15;
    QTest::newRow("station below a double's step is 0") << "1e-400" << "3" << "0" << "5" << "00 03 00 00 00 05 84 18 " << 15;
    QTest::newRow("function beyond a double goes to 0") << "1" << "-1e400" << "0" << "5" << "01 00 00 00 00 05 C1 C9 " << 15;
    // Rounded down, -0.5 is -1, which makes no byte and is sent as 0.
    QTest::newRow("station -0.5 goes to 0") << "-0.5" << "3" << "0" << "5" << "00 03 00 00 00 05 84 18 " << 15;
    // The function code is rounded with ties to even, unlike station and count, which are rounded
    // down: 3.5 becomes 4 and 2.5 becomes 2.
    QTest::newRow("function 3.5 is 4") << "1" << "3.5" << "0" << "5" << "01 04 00 00 00 05 30 09 " << 15;
    QTest::newRow("function 2.5 is 2") << "1" << "2.5" << "0" << "5" << "01 02 00 00 00 05 B8 09 " << 15;
    QTest::newRow("count 1") << "1" << "3" << "0" << "1" << "01 03 00 00 00 01 84 0A " << 7;
    QTest::newRow("count 7") << "1" << "3" << "0" << "7" << "01 03 00 00 00 07 04 08 " << 19;
    QTest::newRow("count 7.9 is 7") << "1" << "3" << "0" << "7.9" << "01 03 00 00 00 07 04 08 " << 19;
    QTest::newRow("start 2") << "1" << "3" << "2" << "5" << "01 03 00 02 00 05 24 09 " << 15;
    QTest::newRow("blanks around numbers") << " 1 " << " 3" << "0 " << " 5 " << "01 03 00 00 00 05 85 C9 " << 15;
}

void MeasuredValuesTest::pollFrame()
{
    QFETCH(QString, station);
    QFETCH(QString, function);
    QFETCH(QString, start);
    QFETCH(QString, count);
    QFETCH(QString, frame);
    QFETCH(int, threshold);
    SensorFixture f;
    f.panel.SetText("txtStationID", station);
    f.panel.SetText("txtFunID", function);
    f.panel.SetText("txtStartID", start);
    f.panel.SetText("txtDataLength", count);
    f.panel.SetText("txtState", "old reply");

    f.commands.SinglePoll();

    QVERIFY(f.panel.MessageTexts().isEmpty());
    QCOMPARE(f.Sent(), frame);
    QCOMPARE(f.serial.written.size(), 1);
    // Compares the bytes written to the port with the text shown, so that the display cannot
    // differ from what was sent.
    QCOMPARE(QString::fromLatin1(f.serial.written.first().toHex(' ').toUpper()) + ' ', frame);
    QCOMPARE(f.serial.RThreshold(), threshold);
    QCOMPARE(f.state.ReplyLen, threshold);
    QCOMPARE(f.state.CmdType, exchange::CmdBlockRead);
    QCOMPARE(f.panel.Text("txtState"), QString());
    // Yellow lasts until the reply arrives, which brings the Connected lamp to the front.
    QCOMPARE(f.panel.FrontLamp(), exchange::lamp::Yellow);
}

void MeasuredValuesTest::pollChecks_data()
{
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("message");

    QTest::newRow("station letters") << QStringList{"txtStationID"} << QStringList{"abc"} << kStation;
    QTest::newRow("station empty") << QStringList{"txtStationID"} << QStringList{""} << kStation;
    QTest::newRow("function letters") << QStringList{"txtFunID"} << QStringList{"x3"} << kFunction;
    QTest::newRow("length letters") << QStringList{"txtDataLength"} << QStringList{"five"} << kLength;
    QTest::newRow("start letters") << QStringList{"txtStartID"} << QStringList{"0x10"} << kStart;
    QTest::newRow("count 0") << QStringList{"txtDataLength"} << QStringList{"0"} << kCountRange;
    QTest::newRow("count -1") << QStringList{"txtDataLength"} << QStringList{"-1"} << kCountRange;
    // Rounded down to 0, so it fails the range of 1 to 7, while 7.9 passes as 7.
    QTest::newRow("count 0.5") << QStringList{"txtDataLength"} << QStringList{"0.5"} << kCountRange;
    QTest::newRow("count 8") << QStringList{"txtDataLength"} << QStringList{"8"} << kCountRange;
    // Overflow is a range error, but "nan" below is no number at all and gets the other message.
    QTest::newRow("count beyond a double") << QStringList{"txtDataLength"} << QStringList{"1e400"} << kCountRange;
    QTest::newRow("count below a double's step") << QStringList{"txtDataLength"} << QStringList{"1e-400"} << kCountRange;
    QTest::newRow("count nan") << QStringList{"txtDataLength"} << QStringList{"nan"} << kLength;
    // The first failing check ends the poll, so one message appears. The order is station,
    // function, length, start, and the range of the count comes last.
    QTest::newRow("all four bad: station first")
        << QStringList{"txtStationID", "txtFunID", "txtDataLength", "txtStartID"} << QStringList{"a", "b", "c", "d"}
        << kStation;
    QTest::newRow("function before length")
        << QStringList{"txtFunID", "txtDataLength", "txtStartID"} << QStringList{"b", "c", "d"} << kFunction;
    QTest::newRow("length before start") << QStringList{"txtDataLength", "txtStartID"} << QStringList{"c", "d"} << kLength;
    QTest::newRow("start before count range") << QStringList{"txtStartID", "txtDataLength"} << QStringList{"d", "9"}
                                              << kStart;
    QTest::newRow("station out of byte range is not checked, count is")
        << QStringList{"txtStationID", "txtDataLength"} << QStringList{"300", "8"} << kCountRange;
}

void MeasuredValuesTest::pollChecks()
{
    QFETCH(QStringList, boxes);
    QFETCH(QStringList, texts);
    QFETCH(QString, message);
    SensorFixture f;
    f.commands.SinglePoll();  // an earlier request, to see that nothing of it changes
    f.panel.SetText("txtState", "01 03");
    // A poll that goes through would set the Yellow lamp and CmdBlockRead. Other values are put in
    // place here, so that any change by a refused poll shows up.
    f.panel.BringToFront(exchange::lamp::Connected);
    f.state.CmdType = exchange::CmdParamWrite;
    for (int i = 0; i < boxes.size(); ++i)
        f.panel.SetText(boxes.at(i), texts.at(i));

    f.commands.SinglePoll();

    QCOMPARE(f.panel.MessageTexts(), QStringList{message});
    QCOMPARE(f.panel.Messages().first().title, QString());
    // Just the earlier poll has been written.
    QCOMPARE(f.serial.written.size(), 1);
    QCOMPARE(f.Sent(), QStringLiteral("01 03 00 00 00 05 85 C9 "));
    QCOMPARE(f.panel.Text("txtState"), QStringLiteral("01 03"));
    QCOMPARE(f.panel.FrontLamp(), exchange::lamp::Connected);
    QCOMPARE(f.state.CmdType, exchange::CmdParamWrite);
}

void MeasuredValuesTest::pollWithPortClosed()
{
    SensorFixture f;
    f.commands.SinglePoll();
    f.serial.SetPortOpen(false);
    f.panel.SetText("txtState", "old reply");

    f.commands.SinglePoll();

    QCOMPARE(f.panel.MessageTexts(), QStringList{QStringLiteral("打开串口出错，请确定串口是否已被占用")});
    QCOMPARE(f.panel.FrontLamp(), exchange::lamp::NotConnected);
    QVERIFY(!f.state.PortReady);
    // The trace is cleared before the closed port is noticed, so the old reply is gone although
    // nothing was sent.
    QCOMPARE(f.panel.Text("txtState"), QString());
    QCOMPARE(f.Sent(), QStringLiteral("01 03 00 00 00 05 85 C9 "));
    QCOMPARE(f.serial.written.size(), 1);
}

void MeasuredValuesTest::defaultReply()
{
    SensorFixture f;
    // All six boxes start red, so the boxes written by the reply can be told from the rest by
    // their colour.
    for (int i = 0; i < 6; ++i)
        f.panel.SetTextColor(exchange::Indexed("txtValue", i), kRed);
    f.commands.SinglePoll();

    f.Reply("01 03 0A 09 C4 17 70 00 64 01 90 27 10 CD 54");

    QCOMPARE(f.panel.Text("txtState"), QStringLiteral(" 01 03 0A 09 C4 17 70 00 64 01 90 27 10 CD 54"));
    const QStringList expected{"25.00", "60.00", "1000", "400", "100.00"};
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(f.Box("txtValue", i), expected.at(i));
        QCOMPARE(f.panel.TextColor(exchange::Indexed("txtValue", i)), kBlack);
    }
    // Five registers fill boxes 0 to 4. Box 5 must keep both its start text and its colour.
    QCOMPARE(f.Box("txtValue", 5), QStringLiteral("0"));
    QCOMPARE(f.panel.TextColor(exchange::Indexed("txtValue", 5)), kRed);
    QCOMPARE(f.panel.FrontLamp(), exchange::lamp::Connected);
}

void MeasuredValuesTest::registerText_data()
{
    QTest::addColumn<int>("reg");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("temperature") << 0 << 2500 << "25.00";
    // Registers are read as unsigned: 65036 is shown as 650.36 and not as -5.00.
    QTest::newRow("temperature 65036 is not negative") << 0 << 65036 << "650.36";
    QTest::newRow("temperature 5") << 0 << 5 << "0.05";
    QTest::newRow("temperature 0") << 0 << 0 << "0.00";
    QTest::newRow("humidity") << 1 << 6000 << "60.00";
    QTest::newRow("humidity 7") << 1 << 7 << "0.07";
    // Illuminance counts in steps of ten, so 100 is shown as 1000 and the largest value, 655350,
    // no longer fits 16 bits.
    QTest::newRow("illuminance") << 2 << 100 << "1000";
    QTest::newRow("illuminance largest") << 2 << 65535 << "655350";
    QTest::newRow("carbon dioxide") << 3 << 400 << "400";
    QTest::newRow("carbon dioxide largest") << 3 << 65535 << "65535";
    QTest::newRow("air pressure") << 4 << 10000 << "100.00";
    // The pressure has two decimals as well: 65535 / 100 is 655.35.
    QTest::newRow("air pressure largest, no grouping") << 4 << 65535 << "655.35";
    QTest::newRow("soil temperature") << 5 << 1875 << "18.75";
}

void MeasuredValuesTest::registerText()
{
    QFETCH(int, reg);
    QFETCH(int, value);
    QFETCH(QString, text);
    SensorFixture f;
    // Called without a request or reply, so the scaling is tested apart from the decoding.
    f.commands.ShowRegister(reg, static_cast<std::uint16_t>(value));
    QCOMPARE(f.Box("txtValue", reg), text);
}

void MeasuredValuesTest::registerTextWithDecimalComma()
{
    // The scope object restores the locale when the test ends, also when a failing check returns
    // early.
    LocaleScope german(QLocale(QLocale::German, QLocale::Germany));
    SensorFixture f;
    f.commands.SinglePoll();
    f.Reply("01 03 0A 09 C4 17 70 00 64 01 90 27 10 CD 54");
    QCOMPARE(f.Box("txtValue", 0), QStringLiteral("25,00"));
    // The locale changes the decimal sign but must not add grouping, which in German would give
    // 1.000.
    QCOMPARE(f.Box("txtValue", 2), QStringLiteral("1000"));
    f.commands.ShowRegister(4, 65535);
    QCOMPARE(f.Box("txtValue", 4), QStringLiteral("655,35"));
}

void MeasuredValuesTest::replyNumberedFromStartRegister_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("startReadId");
    QTest::addColumn<QStringList>("boxes");

    const QStringList fromZero{"25.00", "60.00", "0", "0", "0", "0"};
    // From start 1 the values move one register on: 2500 is read as humidity, 25.00, and 6000 as
    // illuminance, 6000 * 10 = 60000.
    const QStringList fromOne{"0", "25.00", "60000", "0", "0", "0"};
    QTest::newRow("start 0") << "0" << 0 << fromZero;
    QTest::newRow("start 1") << "1" << 1 << fromOne;
    QTest::newRow("start 1.9") << "1.9" << 1 << fromOne;
    // The frame asks for register 0 when the start makes no byte, and the reply is read that way.
    QTest::newRow("start 300 asks for 0") << "300" << 0 << fromZero;
    QTest::newRow("start -1 asks for 0") << "-1" << 0 << fromZero;
    // Register 6 is beyond the measured values, so all the txtValue boxes keep their start text.
    QTest::newRow("start 6 fills parameter boxes only")
        << "6" << 6 << QStringList{"0", "0", "0", "0", "0", "0"};
}

void MeasuredValuesTest::replyNumberedFromStartRegister()
{
    QFETCH(QString, start);
    QFETCH(int, startReadId);
    QFETCH(QStringList, boxes);
    SensorFixture f;
    f.panel.SetText("txtStartID", start);
    f.panel.SetText("txtDataLength", "2");
    // A value left over from an earlier read. The poll must replace it, or the reply would be put
    // into the parameter boxes.
    f.state.StartReadId = 6;

    f.commands.SinglePoll();
    QCOMPARE(f.state.StartReadId, startReadId);
    f.Reply("01 03 04 09 C4 17 70 00 00");

    for (int i = 0; i < 6; ++i)
        QCOMPARE(f.Box("txtValue", i), boxes.at(i));
    // Parameters have four decimals: 2500 / 10000 is 0.2500. In the other rows the box keeps its
    // start text.
    QCOMPARE(f.Box("txtsetValue", 0), QString(startReadId == 6 ? "0.2500" : "1.0000"));
}

void MeasuredValuesTest::sixAndSevenRegisters()
{
    SensorFixture f;
    f.panel.SetText("txtDataLength", "6");
    f.commands.SinglePoll();
    QCOMPARE(f.serial.RThreshold(), 17);
    // 0C announces 12 data bytes; the sixth register, 07 53, is 1875 and is shown as 18.75.
    f.Reply("01 03 0C 09 C4 17 70 00 64 01 90 27 10 07 53 00 00");
    QCOMPARE(f.Box("txtValue", 5), QStringLiteral("18.75"));
    QCOMPARE(f.Box("txtsetValue", 0), QStringLiteral("1.0000"));

    // The seventh register is register 6, the first calibration parameter.
    f.panel.SetText("txtDataLength", "7");
    f.commands.SinglePoll();
    QCOMPARE(f.serial.RThreshold(), 19);
    // 30 39 is 12345, shown as 1.2345. One reply can thus fill value boxes and a parameter box
    // together.
    f.Reply("01 03 0E 09 C4 17 70 00 64 01 90 27 10 07 53 30 39 00 00");
    QCOMPARE(f.Box("txtValue", 5), QStringLiteral("18.75"));
    QCOMPARE(f.Box("txtsetValue", 0), QStringLiteral("1.2345"));
}

QTEST_GUILESS_MAIN(MeasuredValuesTest)

// The record file and the trend chart get the shown registers of a reply
// with the counters; a reply of parameters only gives them nothing.
void MeasuredValuesTest::sampleForRecordingAndChart()
{
    SensorFixture f;
    QList<sensor::MeasuredSample> samples;
    // The lambda is called directly when the signal is emitted, so the sample is in the list once
    // Reply returns. The list is captured by reference and has to stay in scope while replies are
    // fed in.
    QObject::connect(&f.commands, &sensor::SensorCommands::SampleTaken,
                     [&](const sensor::MeasuredSample& sample) { samples.append(sample); });
    // A single poll does not advance this label, so the sample must carry exactly this text.
    f.panel.SetText("lblCounter", "7");
    f.commands.SinglePoll();
    f.Reply("01 03 0A 09 C4 17 70 00 64 01 90 27 10 CD 54");

    QCOMPARE(samples.size(), 1);
    const sensor::MeasuredSample& sample = samples.front();
    const QList<int> expected{2500, 6000, 100, 400, 10000};
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(int(sample.raw[std::size_t(i)].value_or(0)), expected.at(i));
    QCOMPARE(sample.pollCount, QStringLiteral("7"));
    // The sample carries the event count with this reply already included.
    QCOMPARE(sample.eventCount, f.state.RxEventCount);
    QVERIFY(sample.time.isValid());

    f.commands.ReadAllParams();
    // 1A is 26 data bytes, 13 parameter registers. None of them is a measured value, so the list
    // must still hold the one sample from before.
    f.Reply("01 03 1A 27 10 27 10 00 00 00 00 AF C8 00 00 13 88 00 00 00 00 27 10 00 00 00 00 00 00 00 00");
    QCOMPARE(f.Box("txtsetValue", 0), QStringLiteral("1.0000"));
    QCOMPARE(samples.size(), 1);
}

#include "tst_measured_values.moc"
