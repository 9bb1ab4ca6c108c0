/*
 * Drives the polling cycle of SensorCommands by hand: StartCycle arms Timer2 and resets the
 * counters, CycleTick is called directly in place of a timeout, and Reply feeds the answer through
 * the fake port. lblCounter follows the ticks that poll, while lblErrCounter follows the receive
 * events, so the two drift apart when an answer is missing. A tick needs state.PortReady and is
 * skipped while a message box is open. Calling the tick directly keeps the tests independent of
 * real time, except for the last one, which measures the timer itself.
 */
#include <QtTest>

#include "sensor_fixture.h"

namespace {
const QString kNotNumeric = QStringLiteral("你输入的定时时长格式有误，应该为数字，值范围为100-60000!");
const QString kOutOfRange = QStringLiteral("你输入的定时时长格式有误，应该为数字，值范围为50-60000!");
const QString kPortClosed = QStringLiteral("打开串口出错，请确定串口是否已被占用");
// Station 01, function 03, 0A = 10 data bytes, then the registers 2500, 6000, 100, 400 and 10000
// and two checksum bytes: 15 bytes, the answer to a poll for five registers.
const char* kDefaultReply = "01 03 0A 09 C4 17 70 00 64 01 90 27 10 CD 54";
}  // namespace

// Qt Test runs the private slots in the order declared here and takes the rows for a slot from the
// one with the same name plus _data. A test builds its own SensorFixture, so counters and port
// state do not carry over.
class CyclicPollingTest : public QObject {
    Q_OBJECT
private slots:
    void idleAtStartUp();
    void interval_data();
    void interval();
    void tickPollsAndCountersAdvanceTogether();
    void pollCounterWraps();
    void emptiedDataLengthRestored_data();
    void emptiedDataLengthRestored();
    void portClosedMidCycle();
    void startWhilePortNotReady();
    void stopAndStartRestartCounters();
    void tickDuringOpenMessageBoxIsSkipped_data();
    void tickDuringOpenMessageBoxIsSkipped();
    void lateTickDoesNotPullTheNextOneEarly();
};

void CyclicPollingTest::idleAtStartUp()
{
    SensorFixture f;
    QCOMPARE(f.commands.Timer2().interval(), 0);
    QVERIFY(!f.commands.Timer2().isActive());
}

void CyclicPollingTest::interval_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("interval");  // 0: refused
    QTest::addColumn<QString>("message");

    QTest::newRow("50 lowest") << "50" << 50 << QString();
    QTest::newRow("60000 highest") << "60000" << 60000 << QString();
    // The range check looks at the number cut to a whole one: 49.9 becomes 49 and is refused,
    // although it would round to 50.
    QTest::newRow("49.9 is 49") << "49.9" << 0 << kOutOfRange;
    QTest::newRow("60001") << "60001" << 0 << kOutOfRange;
    QTest::newRow("negative") << "-100" << 0 << kOutOfRange;
    QTest::newRow("60000.4 rounds down") << "60000.4" << 60000 << QString();
    // Check and timer convert differently. Cut to 60000 the text passes the check, then rounding
    // gives the timer 60001.
    QTest::newRow("60000.6 rounds up past the check") << "60000.6" << 60001 << QString();
    // A tie goes to the even neighbour, so 100.5 becomes 100 but 101.5 becomes 102.
    QTest::newRow("half to even, down") << "100.5" << 100 << QString();
    QTest::newRow("half to even, up") << "101.5" << 102 << QString();
    QTest::newRow("empty") << "" << 0 << kNotNumeric;
    QTest::newRow("letters") << "1s" << 0 << kNotNumeric;
}

void CyclicPollingTest::interval()
{
    QFETCH(QString, text);
    QFETCH(int, interval);
    QFETCH(QString, message);
    SensorFixture f;
    // This first start leaves 1000 ms in the timer, the value a refused text has to fall back on.
    f.commands.StartCycle();  // runs at the start text, 1000
    QCOMPARE(f.commands.Timer2().interval(), 1000);
    // Values other than 1, so that the restart of the counters can be seen.
    f.panel.SetText("lblCounter", "17");
    f.panel.SetText("lblErrCounter", "9");
    f.state.RxEventCount = 9;

    f.panel.SetText("txtTimerSet", text);
    f.commands.StartCycle();

    // The counters restart whether or not the interval is taken.
    QCOMPARE(f.panel.Text("lblCounter"), QStringLiteral("1"));
    QCOMPARE(f.panel.Text("lblErrCounter"), QStringLiteral("1"));
    QCOMPARE(f.state.RxEventCount, 1);
    QVERIFY(f.commands.Timer2().isActive());
    // A refused text shows its message but does not stop the cycle: the timer runs on at the
    // earlier 1000 ms.
    if (interval == 0) {
        QCOMPARE(f.panel.MessageTexts(), QStringList{message});
        QCOMPARE(f.commands.Timer2().interval(), 1000);
    } else {
        QVERIFY(f.panel.MessageTexts().isEmpty());
        QCOMPARE(f.commands.Timer2().interval(), interval);
    }
}

void CyclicPollingTest::tickPollsAndCountersAdvanceTogether()
{
    SensorFixture f;
    f.commands.StartCycle();
    // StartCycle leaves both counters at 1, so the first tick shows 2 while one frame has been
    // written, hence poll - 1.
    for (int poll = 2; poll <= 4; ++poll) {
        f.commands.CycleTick();
        QCOMPARE(f.serial.written.size(), poll - 1);
        f.Reply(kDefaultReply);
        QCOMPARE(f.panel.Text("lblCounter"), QString::number(poll));
        QCOMPARE(f.panel.Text("lblErrCounter"), QString::number(poll));
    }
    QCOMPARE(f.Box("txtValue", 0), QStringLiteral("25.00"));

    // An unanswered poll leaves the event counter behind.
    f.commands.CycleTick();
    QCOMPARE(f.panel.Text("lblCounter"), QStringLiteral("5"));
    QCOMPARE(f.panel.Text("lblErrCounter"), QStringLiteral("4"));
}

void CyclicPollingTest::pollCounterWraps()
{
    SensorFixture f;
    f.commands.StartCycle();
    // The count is carried in the label's text, so setting the text moves the counter close to its
    // end. After 65536 it goes on with 1, not 0, and polling continues throughout.
    f.panel.SetText("lblCounter", "65534");
    const QStringList captions{"65535", "65536", "1", "2"};
    for (int i = 0; i < captions.size(); ++i) {
        f.commands.CycleTick();
        QCOMPARE(f.panel.Text("lblCounter"), captions.at(i));
        QCOMPARE(f.serial.written.size(), i + 1);
    }
}

void CyclicPollingTest::emptiedDataLengthRestored_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("portReady");

    QTest::newRow("emptied") << "" << true;
    QTest::newRow("letters") << "abc" << true;
    // The box is repaired even when the tick cannot send anything.
    QTest::newRow("emptied, port not ready") << "" << false;
}

void CyclicPollingTest::emptiedDataLengthRestored()
{
    QFETCH(QString, text);
    QFETCH(bool, portReady);
    SensorFixture f;
    f.commands.StartCycle();
    f.state.PortReady = portReady;
    f.panel.SetText("txtDataLength", text);

    f.commands.CycleTick();

    // The tick puts "1" in the box before the panel is checked, so no message interrupts the cycle
    // and the frame asks for a single register.
    QCOMPARE(f.panel.Text("txtDataLength"), QStringLiteral("1"));
    QVERIFY(f.panel.MessageTexts().isEmpty());
    if (portReady)
        QCOMPARE(f.Sent(), QStringLiteral("01 03 00 00 00 01 84 0A "));
    else
        QVERIFY(f.serial.written.isEmpty());
}

void CyclicPollingTest::portClosedMidCycle()
{
    SensorFixture f;
    f.commands.StartCycle();
    f.commands.CycleTick();
    QCOMPARE(f.serial.written.size(), 1);

    f.serial.SetPortOpen(false);  // the adapter went away
    f.commands.CycleTick();
    QCOMPARE(f.panel.MessageTexts(), QStringList{kPortClosed});
    QCOMPARE(f.panel.FrontLamp(), exchange::lamp::NotConnected);
    QVERIFY(!f.state.PortReady);
    // The tick that finds the port closed still counts, from 2 to 3. It also clears PortReady,
    // which keeps the following ticks from counting or showing the message again.
    QCOMPARE(f.panel.Text("lblCounter"), QStringLiteral("3"));

    for (int i = 0; i < 3; ++i)
        f.commands.CycleTick();
    QCOMPARE(f.panel.MessageTexts().size(), 1);
    QCOMPARE(f.panel.Text("lblCounter"), QStringLiteral("3"));
    QVERIFY(f.commands.Timer2().isActive());

    // Opening the port again sets PortReady, and the cycle goes on by itself.
    f.serial.SetPortOpen(true);
    // Both are needed: the open port for the write, and PortReady for the tick to try at all.
    f.state.PortReady = true;
    f.commands.CycleTick();
    QCOMPARE(f.serial.written.size(), 2);
    QCOMPARE(f.panel.Text("lblCounter"), QStringLiteral("4"));
    QCOMPARE(f.panel.MessageTexts().size(), 1);
}

void CyclicPollingTest::startWhilePortNotReady()
{
    SensorFixture f;
    f.state.PortReady = false;
    f.panel.SetText("lblCounter", "40");
    f.commands.StartCycle();
    QCOMPARE(f.panel.Text("lblCounter"), QStringLiteral("1"));
    QCOMPARE(f.panel.Text("lblErrCounter"), QStringLiteral("1"));

    // Skipped ticks leave lblCounter alone, so the cycle can wait for the port without losing its
    // restart value.
    f.commands.CycleTick();
    f.commands.CycleTick();
    QVERIFY(f.serial.written.isEmpty());
    QCOMPARE(f.panel.Text("lblCounter"), QStringLiteral("1"));

    f.state.PortReady = true;
    f.commands.CycleTick();
    QCOMPARE(f.serial.written.size(), 1);
}

void CyclicPollingTest::stopAndStartRestartCounters()
{
    SensorFixture f;
    f.commands.StartCycle();
    f.commands.CycleTick();
    f.Reply(kDefaultReply);
    f.commands.CycleTick();
    f.Reply(kDefaultReply);
    QCOMPARE(f.panel.Text("lblCounter"), QStringLiteral("3"));

    f.commands.StopCycle();
    QVERIFY(!f.commands.Timer2().isActive());
    // Stopping keeps the last counts on display; the next start is what resets them.
    QCOMPARE(f.panel.Text("lblCounter"), QStringLiteral("3"));
    QCOMPARE(f.panel.Text("lblErrCounter"), QStringLiteral("3"));

    f.commands.StartCycle();
    QVERIFY(f.commands.Timer2().isActive());
    QCOMPARE(f.panel.Text("lblCounter"), QStringLiteral("1"));
    QCOMPARE(f.panel.Text("lblErrCounter"), QStringLiteral("1"));
    f.Reply(kDefaultReply);  // a late reply counts on from the restart
    QCOMPARE(f.panel.Text("lblErrCounter"), QStringLiteral("2"));
}

void CyclicPollingTest::tickDuringOpenMessageBoxIsSkipped_data()
{
    QTest::addColumn<QString>("opener");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("counter");  // lblCounter once the box is closed

    const QString badStation = QStringLiteral("你输入的设备地址格式有误!");
    // A tick counts itself before its box opens, so 1 becomes 2. The button and a refused start
    // leave the counter at 1.
    QTest::newRow("tick, panel check") << "tick" << badStation << "2";
    QTest::newRow("tick, port closed") << "tick" << kPortClosed << "2";
    QTest::newRow("button, panel check") << "button" << badStation << "1";
    QTest::newRow("interval refused") << "start" << kNotNumeric << "1";
}

void CyclicPollingTest::tickDuringOpenMessageBoxIsSkipped()
{
    QFETCH(QString, opener);
    QFETCH(QString, message);
    QFETCH(QString, counter);
    SensorFixture f;
    f.commands.StartCycle();
    // The expected message selects which fault to set up; the remaining rows get a station that is
    // not a number.
    if (message == kPortClosed)
        f.serial.SetPortOpen(false);
    else if (message == kNotNumeric)
        f.panel.SetText("txtTimerSet", "");
    else
        f.panel.SetText("txtStationID", "x");
    int ticksWhileOpen = 0;
    // Stands in for timeouts delivered while the modal box runs its event loop. The three nested
    // ticks must add neither a message nor a count.
    f.panel.whileOpen = [&] {
        for (; ticksWhileOpen < 3; ++ticksWhileOpen)
            f.commands.CycleTick();
    };

    if (opener == "tick")
        f.commands.CycleTick();
    else if (opener == "button")
        f.commands.SinglePoll();
    else
        f.commands.StartCycle();

    QCOMPARE(ticksWhileOpen, 3);
    QCOMPARE(f.panel.MessageTexts(), QStringList{message});
    QCOMPARE(f.panel.Text("lblCounter"), counter);

    // Once the box is closed the next tick runs as usual.
    f.panel.whileOpen = nullptr;
    // The port-closed row has cleared PortReady, and without it the tick would not count. The
    // fault itself stays, so the box may appear again, yet the counter still rises by one.
    f.state.PortReady = true;
    f.commands.CycleTick();
    QCOMPARE(f.panel.Text("lblCounter"), QString::number(counter.toInt() + 1));
}

QTEST_GUILESS_MAIN(CyclicPollingTest)
#include "tst_cyclic_polling.moc"

void CyclicPollingTest::lateTickDoesNotPullTheNextOneEarly()
{
    SensorFixture f;
    f.commands.StartCycle();  // 1000 ms
    // The tick is handled 600 ms into the interval, as if the window had been busy.
    QTest::qWait(600);
    f.commands.CycleTick();
    // Without a restart of the interval about 400 ms would remain. More than 700 shows that
    // handling the tick began a new 1000 ms.
    QVERIFY2(f.commands.Timer2().remainingTime() > 700,
             qPrintable(QString::number(f.commands.Timer2().remainingTime())));
    QCOMPARE(f.commands.Timer2().interval(), 1000);
}
