/*
 * Tests finding and changing a sensor's address. QueryAddress and ChangeAddress build a frame,
 * show it in txtCommand, set CmdType to CmdAddress and arm the port for six bytes. The reply then
 * puts the address into the station box, which is where the next SinglePoll takes its target from.
 * The last two tests follow that path from start to end.
 */
#include <QtTest>

#include "sensor_fixture.h"

namespace {
// The same frame goes out whatever the address boxes hold, as the station need not be known yet.
const QString kQueryFrame = QStringLiteral("FA 25 02 00 00 01 99 FE ");
const QString kBadSource = QStringLiteral("你输入的原设备地址格式有误!");
const QString kBadTarget = QStringLiteral("你输入的目标设备地址格式有误!");
// Differs from kRange by the missing '!' alone, which lets the tests tell the zero check from the
// range check.
const QString kZero = QStringLiteral("请指定正确的设备地址，正确值范围为1-35");
const QString kRange = QStringLiteral("请指定正确的设备地址，正确值范围为1-35!");
}  // namespace

class DeviceAddressTest : public QObject {
    Q_OBJECT
private slots:
    void query_data();
    void query();
    void change_data();
    void change();
    void changeWithPortClosed();
    void addressReply_data();
    void addressReply();
    void queryThenPollGoesToFoundAddress();
    void changeThenPollAtNewAddress();
};

void DeviceAddressTest::query_data()
{
    QTest::addColumn<bool>("portOpen");
    QTest::addColumn<QString>("station");

    QTest::newRow("port open") << true << "1";
    QTest::newRow("port closed") << false << "1";
    QTest::newRow("boxes hold nonsense") << true << "xyz";
}

void DeviceAddressTest::query()
{
    QFETCH(bool, portOpen);
    QFETCH(QString, station);
    SensorFixture f;
    f.serial.SetPortOpen(portOpen);
    f.panel.SetText("txtStationID", station);
    f.SetBox("txtSetID", 0, station);
    f.SetBox("txtSetID", 1, station);
    f.panel.SetText("txtState", "old reply");

    f.commands.QueryAddress();

    QCOMPARE(f.Sent(), kQueryFrame);
    QVERIFY(f.panel.MessageTexts().isEmpty());
    QCOMPARE(f.state.CmdType, exchange::CmdAddress);
    // The threshold is set even when the port is closed and nothing is written.
    QCOMPARE(f.serial.RThreshold(), 6);
    QCOMPARE(f.panel.Text("txtState"), QString());
    QCOMPARE(f.panel.FrontLamp(), portOpen ? exchange::lamp::Connected : exchange::lamp::NotConnected);
    QCOMPARE(f.serial.written.size(), portOpen ? 1 : 0);
    // Unlike SinglePoll, a query on a closed port shows no message and leaves PortReady set; the
    // lamp alone tells.
    QVERIFY(f.state.PortReady);
}

void DeviceAddressTest::change_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("result");  // the frame sent, or the message shown

    // The source address leads the frame, 06 writes one register, 0B 00 names it and the target
    // follows as two bytes, then the checksum. Target 35 thus appears as 00 23.
    QTest::newRow("start-up boxes") << "1" << "1" << "01 06 0B 00 00 01 4A 2E ";
    QTest::newRow("1 to 2") << "1" << "2" << "01 06 0B 00 00 02 0A 2F ";
    QTest::newRow("target 35.9 is 35") << "1" << "35.9" << "01 06 0B 00 00 23 CA 37 ";
    QTest::newRow("source 200 has no upper check") << "200" << "5" << "C8 06 0B 00 00 05 5A 74 ";
    QTest::newRow("source 255") << "255" << "5" << "FF 06 0B 00 00 05 5E 33 ";
    QTest::newRow("source letters") << "abc" << "2" << kBadSource;
    QTest::newRow("source empty") << "" << "2" << kBadSource;
    QTest::newRow("both letters: source only") << "abc" << "xyz" << kBadSource;
    QTest::newRow("target letters") << "1" << "xyz" << kBadTarget;
    // The checks run in a fixed order: source is a number, target is a number, neither is 0,
    // target lies in 1 to 35, source fits a byte. With 0 and 99 the zero check comes before the
    // range check.
    QTest::newRow("source 0, target 99: no '!'") << "0" << "99" << kZero;
    QTest::newRow("source 0.5 is 0") << "0.5" << "5" << kZero;
    QTest::newRow("target 0.9 is 0") << "5" << "0.9" << kZero;
    QTest::newRow("target 0 before negative source") << "-3" << "0" << kZero;
    QTest::newRow("source 3, target 36: with '!'") << "3" << "36" << kRange;
    QTest::newRow("target negative") << "5" << "-1" << kRange;
    // Fractions are rounded down, also below zero: -0.5 becomes -1 and is out of range, while 0.9
    // becomes 0 and meets the zero check.
    QTest::newRow("target -0.5 is -1") << "5" << "-0.5" << kRange;
    QTest::newRow("source negative") << "-1" << "5" << kBadSource;
    QTest::newRow("source -0.5 is -1") << "-0.5" << "5" << kBadSource;
    QTest::newRow("source 256") << "256" << "5" << kBadSource;
    QTest::newRow("source 256, target 36: target first") << "256" << "36" << kRange;
}

void DeviceAddressTest::change()
{
    QFETCH(QString, source);
    QFETCH(QString, target);
    QFETCH(QString, result);
    SensorFixture f;
    // An earlier poll leaves known values in the frame box, CmdType and ReplyLen, so a refused
    // change can be shown to touch none of them.
    f.commands.SinglePoll();
    f.panel.SetText("txtState", "old reply");
    f.SetBox("txtSetID", 0, source);
    f.SetBox("txtSetID", 1, target);

    f.commands.ChangeAddress();

    // Frames end in a blank and messages do not, which tells the two kinds of result apart.
    if (!result.endsWith(' ')) {
        QCOMPARE(f.panel.MessageTexts(), QStringList{result});
        QCOMPARE(f.panel.Messages().first().icon, exchange::MessageIcon::None);
        QCOMPARE(f.serial.written.size(), 1);
        QCOMPARE(f.Sent(), QStringLiteral("01 03 00 00 00 05 85 C9 "));
        QCOMPARE(f.state.CmdType, exchange::CmdBlockRead);
        QCOMPARE(f.state.ReplyLen, 15);
        QCOMPARE(f.panel.Text("txtState"), QStringLiteral("old reply"));
        return;
    }
    QVERIFY(f.panel.MessageTexts().isEmpty());
    QCOMPARE(f.Sent(), result);
    QCOMPARE(f.serial.written.size(), 2);
    QCOMPARE(f.state.CmdType, exchange::CmdAddress);
    QCOMPARE(f.state.ReplyLen, 6);
    QCOMPARE(f.serial.RThreshold(), 6);
    QCOMPARE(f.panel.Text("txtState"), QString());
    QCOMPARE(f.panel.FrontLamp(), exchange::lamp::Connected);
}

void DeviceAddressTest::changeWithPortClosed()
{
    SensorFixture f;
    f.serial.SetPortOpen(false);
    f.SetBox("txtSetID", 1, "2");

    f.commands.ChangeAddress();

    QVERIFY(f.panel.MessageTexts().isEmpty());
    // The frame is shown although it was not written.
    QCOMPARE(f.Sent(), QStringLiteral("01 06 0B 00 00 02 0A 2F "));
    QCOMPARE(f.panel.FrontLamp(), exchange::lamp::NotConnected);
    QVERIFY(f.serial.written.isEmpty());
}

void DeviceAddressTest::addressReply_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("address");  // what both boxes show afterwards

    // The address is the fourth byte, so a reply needs at least four: 07 25 01 07 gives 7, and 23
    // in hex gives 35.
    QTest::newRow("query reply") << "07 25 01 07 50 C9" << "7";
    QTest::newRow("address 250") << "FA 25 01 FA 00 00" << "250";
    QTest::newRow("address 0 is not checked") << "00 25 01 00 00 00" << "0";
    QTest::newRow("change reply") << "02 06 01 02 61 CC" << "2";
    QTest::newRow("four bytes are enough") << "01 25 01 23" << "35";
    QTest::newRow("three bytes leave the boxes") << "01 25 01" << "1";
    QTest::newRow("one byte leaves the boxes") << "09" << "1";
}

void DeviceAddressTest::addressReply()
{
    QFETCH(QString, reply);
    QFETCH(QString, address);
    SensorFixture f;
    f.commands.QueryAddress();

    // The temporary byte array lives until the call returns, so the pointer stays valid for Reply.
    f.Reply(reply.toLatin1().constData());

    QCOMPARE(f.Box("txtSetID", 0), address);
    QCOMPARE(f.panel.Text("txtStationID"), address);
    // The target box keeps its start text; a reply updates the source and station boxes.
    QCOMPARE(f.Box("txtSetID", 1), QStringLiteral("1"));
    // The trace puts a blank before each byte, hence the leading one.
    QCOMPARE(f.panel.Text("txtState"), ' ' + reply);
    QCOMPARE(f.panel.FrontLamp(), exchange::lamp::Connected);
}

void DeviceAddressTest::queryThenPollGoesToFoundAddress()
{
    SensorFixture f;
    f.commands.QueryAddress();
    f.Reply("07 25 01 07 50 C9");

    f.commands.SinglePoll();

    // The first byte is now 07, taken from the reply by way of txtStationID.
    QCOMPARE(f.Sent(), QStringLiteral("07 03 00 00 00 05 85 AF "));
}

void DeviceAddressTest::changeThenPollAtNewAddress()
{
    SensorFixture f;
    f.SetBox("txtSetID", 1, "2");
    f.commands.ChangeAddress();
    // The answer comes from address 2, and its fourth byte confirms the new address.
    f.Reply("02 06 01 02 61 CC");
    QCOMPARE(f.panel.Text("txtStationID"), QStringLiteral("2"));
    QCOMPARE(f.Box("txtSetID", 0), QStringLiteral("2"));

    f.commands.SinglePoll();

    QCOMPARE(f.Sent(), QStringLiteral("02 03 00 00 00 05 85 FA "));
}

QTEST_GUILESS_MAIN(DeviceAddressTest)
#include "tst_device_address.moc"
