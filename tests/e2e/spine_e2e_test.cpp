/*
 * Follows the basic path from the stored port setting to a reply on the screen, and what the
 * window tells the operator when a port does not open or goes away. The comm.set text given to the
 * session picks the COM entry and rate, and a PV28D4N_COM variable decides which device that entry
 * stands for. PortOpen() is the real state of the line, while PortReady can stay true after a
 * failed opening until the next read finds the port closed.
 */
#include <QComboBox>
#include <QtTest>

#include "e2e_fixture.h"
#include "link/ms_comm.h"

// Entries of the port list count from 0 in the helpers at the end, so COM1 is entry 0 and COM9 is
// entry 8.
class SpineE2eTest : public QObject {
    Q_OBJECT
private slots:
    void startUpOpensTheStoredPort()
    {
        E2eSession session;
        QVERIFY2(session.Ready(), qPrintable(session.Problem()));
        QCOMPARE(session.Text("Combo1"), QString("COM1"));
        QCOMPARE(session.Text("Combo2"), QString("9600"));
        QCOMPARE(session.Program().MSComm1().Settings(), QString("9600,N,8,1"));
        QVERIFY(session.Program().State().PortReady);
        QCOMPARE(session.Text("txtStationID"), QString("1"));
        // An open port is not enough for imgConnected; the lamp changes only once a command is
        // given.
        QCOMPARE(session.FrontLamp(), QString("imgNotConnected"));
    }

    void pollReplyIsShownAsHexAndCounted()
    {
        E2eSession session;
        QVERIFY2(session.Ready(), qPrintable(session.Problem()));
        session.Click("comDoOnce");
        QCOMPARE(session.Text("txtCommand"), QString("01 03 00 00 00 05 85 C9 "));
        QCOMPARE(session.FrontLamp(), QString("ImgYellow"));
        QTRY_COMPARE_WITH_TIMEOUT(session.FrontLamp(), QString("imgConnected"), kReplyWaitMs);
        // One event after a single poll makes 1. In a cycle the counter starts at 1 instead, so
        // the same reply would make it 2.
        QCOMPARE(session.Text("lblErrCounter"), QString("1"));
        const QString reply = session.Text("txtState");
        // Fifteen bytes, each shown as a space and two hex digits.
        QCOMPARE(reply.size(), 15 * 3);
        QVERIFY2(reply.startsWith(" 01 03 0A "), qPrintable(reply));
        QVERIFY(session.Messages().isEmpty());
    }

    void closedPortIsReportedByTheNextRead()
    {
        // Set before the session exists, because the stored port is opened while the program
        // starts.
        qputenv("PV28D4N_COM9", "/nonexistent/tty-for-test");
        E2eSession session({}, "9,9600\r\n");
        QVERIFY(!session.Program().MSComm1().PortOpen());
        // The failed opening goes unreported at first. The click below finds the port closed,
        // gives the message and clears PortReady.
        QVERIFY(session.Program().State().PortReady);
        session.Click("comDoOnce");
        QCOMPARE(session.Messages(), QStringList{"打开串口出错，请确定串口是否已被占用"});
        QCOMPARE(session.FrontLamp(), QString("imgNotConnected"));
        QVERIFY(!session.Program().State().PortReady);
        // The read gives up before a request is built, so no command is shown.
        QCOMPARE(session.Text("txtCommand"), QString());
        qunsetenv("PV28D4N_COM9");
    }

    void sensorVanishingClosesThePortOnce()
    {
        E2eSession session;
        QVERIFY2(session.Ready(), qPrintable(session.Problem()));
        session.Click("comDoOnce");
        QTRY_COMPARE_WITH_TIMEOUT(session.Text("lblErrCounter"), QString("1"), kReplyWaitMs);
        session.Sim().stop();
        QTRY_VERIFY_WITH_TIMEOUT(!session.Program().MSComm1().PortOpen(), kReplyWaitMs);
        QTest::qWait(300);
        // The loss of the device counts as an event too: 1 for the reply and 1 for the loss. The
        // 300 ms before this would let a repeated loss event show up as 3.
        QCOMPARE(session.Text("lblErrCounter"), QString("2"));
        session.Click("comDoOnce");
        QCOMPARE(session.Messages(), QStringList{"打开串口出错，请确定串口是否已被占用"});
        QCOMPARE(session.FrontLamp(), QString("imgNotConnected"));
    }

    // The port choice goes on as before when the port does not open; the
    // entry's tooltip says why under its device.
    void portListToolTipSaysWhyAnEntryDidNotOpen()
    {
        qputenv("PV28D4N_COM9", "/nonexistent/tty-for-test");
        E2eSession session({}, "9,9600\r\n");
        QVERIFY(!session.Program().MSComm1().PortOpen());
        QVERIFY(session.Program().State().PortReady);
        const QString missing = ToolTipAfterDropDown(session, 8);
        qunsetenv("PV28D4N_COM9");
        QCOMPARE(missing, QString("/nonexistent/tty-for-test\n无法打开：找不到该设备。请检查 USB 转换器是否已插好，"
                                  "或用环境变量 PV28D4N_COM9 指定设备。"));
        const QString simDevice = session.Sim().lineAddress();
        QCOMPARE(ToolTipAfterDropDown(session, 0), simDevice);

        // Another program holds COM1's device when the operator picks COM1.
        seriallink::MSComm otherProgram;
        // A second MSComm in this process plays the other program, so the device has to be refused
        // to a second user even within one process.
        QVERIFY(otherProgram.SetCommPort(1));
        QVERIFY(otherProgram.SetPortOpen(true));
        PickPort(session, 0);
        QVERIFY(!session.Program().MSComm1().PortOpen());
        QVERIFY(session.Program().State().PortReady);
        // A failed choice stays silent; the reason appears only in the tooltip checked next.
        QVERIFY(session.Messages().isEmpty());
        QCOMPARE(ToolTipAfterDropDown(session, 0),
                 simDevice + "\n无法打开：该端口正被其他程序使用。请关闭占用它的程序后重新选择此端口。");

        // Picked again once it is free: it opens and the note is gone.
        QVERIFY(otherProgram.SetPortOpen(false));
        PickPort(session, 0);
        QVERIFY(session.Program().MSComm1().PortOpen());
        QCOMPARE(ToolTipAfterDropDown(session, 0), simDevice);
    }

private:
    static QComboBox* PortList(E2eSession& session)
    {
        return qobject_cast<QComboBox*>(session.Program().Window().Control("Combo1"));
    }
    // Reads the tip while the list is dropped down, as the operator would see it, and closes the
    // popup again so that it does not stay open for the steps that follow.
    static QString ToolTipAfterDropDown(E2eSession& session, int entry)
    {
        QComboBox* list = PortList(session);
        list->showPopup();
        const QString tip = list->itemData(entry, Qt::ToolTipRole).toString();
        list->hidePopup();
        return tip;
    }
    // setCurrentIndex() does not emit activated(), which Qt keeps for the user's own choice, so it
    // is sent by hand. This also makes picking the current entry again count as a choice, which
    // the retry on COM1 needs.
    static void PickPort(E2eSession& session, int entry)
    {
        PortList(session)->setCurrentIndex(entry);
        emit PortList(session)->activated(entry);
    }
};

QTEST_MAIN(SpineE2eTest)
#include "spine_e2e_test.moc"
