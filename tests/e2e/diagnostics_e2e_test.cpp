/*
 * Runs the whole program against a simulated sensor and checks what the diagnostics say about each
 * reply. A click on comDoOnce sends one request; the tests then wait for the tooltip of txtState
 * or for the text box itself, and read the totals from the menu of Frame1. One test swaps the
 * simulator for a bare pty to send a reply that it composes itself.
 */
#include <QAction>
#include <QMenu>
#include <QtTest>

#include "app/window_extras.h"
#include "crc_bytes.h"
#include "e2e_fixture.h"
#include "pty_pair.h"

namespace {

QString ToolTipOfState(E2eSession& session)
{
    return session.Program().Window().Control("txtState")->toolTip();
}

// The menu is filled anew on each call, so the texts hold the totals of that moment. Separators
// are left out, which keeps the positions fixed: 0 to 3 are the four reply totals and 4 is the
// unanswered requests.
QStringList TotalsMenu(E2eSession& session)
{
    QMenu menu;
    session.Program().Extras().FillMenu("Frame1", menu);
    QStringList texts;
    for (QAction* action : menu.actions())
        if (!action->isSeparator())
            texts << action->text();
    return texts;
}

}  // namespace

// The received-frame box's tooltip and the running totals, against the
// simulated sensor's fault modes, while the boxes show what they always show.
class DiagnosticsE2eTest : public QObject {
    Q_OBJECT
private slots:
    void eachReplyIsDescribed_data()
    {
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<QString>("described");
        QTest::addColumn<QString>("stateText");  // what txtState shows meanwhile
        QTest::addColumn<QString>("totals");     // the first four lines of the menu
        // The byte count 0A is 10, two bytes for each of the five registers asked for. The first
        // register, 09 C4, is 2500 and appears as 25.00 in txtValue(0).
        QTest::newRow("good reply") << QStringList() << "CRC: 正确\n地址: 01，符合\n功能码: 03，符合\n字节数: 0A，符合"
                                    << " 01 03 0A 09 C4 17 70 00 64 01 90 27 10 CD 54"
                                    << "回复: 1|CRC 错误: 0|异常回复: 0|长度不符: 0";
        // The same reply with both CRC bytes inverted: CD 54 becomes 32 AB. It counts as a reply
        // and as a CRC error, and its value is still shown.
        QTest::newRow("bad CRC") << QStringList{"--bad-crc"} << "CRC: 错误"
                                 << " 01 03 0A 09 C4 17 70 00 64 01 90 27 10 32 AB"
                                 << "回复: 1|CRC 错误: 1|异常回复: 0|长度不符: 0";
        // Five bytes raise no receive event: the box stays empty.
        QTest::newRow("exception") << QStringList{"--exception", "2"}
                                   << "最近的回复: 只到了 5 / 5 字节（少于接收阈值，留在接收缓冲区中）" << ""
                                   << "回复: 1|CRC 错误: 0|异常回复: 1|长度不符: 0";
        // The expected length of 15 is address, function and byte count (3), data (10) and CRC
        // (2).
        QTest::newRow("short reply") << QStringList{"--truncate", "2"} << "最近的回复: 只到了 2 / 15 字节" << ""
                                     << "回复: 1|CRC 错误: 0|异常回复: 0|长度不符: 1";
    }

    void eachReplyIsDescribed()
    {
        QFETCH(QStringList, simArguments);
        QFETCH(QString, described);
        QFETCH(QString, stateText);
        QFETCH(QString, totals);
        E2eSession session(simArguments);
        QVERIFY2(session.Ready(), qPrintable(session.Problem()));
        session.Click("comDoOnce");
        // The tooltip is the signal to wait for, because in two of the rows txtState stays empty
        // and would give nothing to wait on.
        QTRY_VERIFY2_WITH_TIMEOUT(ToolTipOfState(session).contains(described), qPrintable(ToolTipOfState(session)),
                                  kReplyWaitMs);
        QCOMPARE(session.Text("txtState"), stateText);
        QCOMPARE(TotalsMenu(session).mid(0, 4).join('|'), totals);
        if (!stateText.isEmpty())
            QCOMPARE(session.Text("txtValue(0)"), QString("25.00"));
        else
            QCOMPARE(session.Text("txtValue(0)"), QString("0"));
        QVERIFY(session.Messages().isEmpty());
    }

    void exceptionReplyNamesItsMeaning()
    {
        E2eSession session({"--exception", "2"});
        QVERIFY2(session.Ready(), qPrintable(session.Problem()));
        session.Click("comDoOnce");
        QTRY_VERIFY_WITH_TIMEOUT(ToolTipOfState(session).contains("异常 02: 非法数据地址 (illegal data address)"),
                                 kReplyWaitMs);
        // lblErrCounter goes up with comm events, so 0 shows that the description came without a
        // receive event.
        QCOMPARE(session.Text("lblErrCounter"), QString("0"));
        // The next command discards the waiting bytes as before; the reply stays counted once.
        session.Click("comDoOnce");
        QTRY_COMPARE_WITH_TIMEOUT(TotalsMenu(session).mid(0, 3).join('|'), QString("回复: 2|CRC 错误: 0|异常回复: 2"),
                                  kReplyWaitMs);
        // An exception is an answer too, so neither request counts as unanswered.
        QCOMPARE(TotalsMenu(session).at(4), QString("未应答的请求: 0"));
    }

    void replyFromAnotherAddressIsShownAndDescribed()
    {
        E2eSession session;
        QVERIFY2(session.Ready(), qPrintable(session.Problem()));
        PtyPair line;
        // PortChoice opens COM1 again, now on the pty, so the variable has to be changed before
        // it. The session's destructor unsets it for the next test.
        qputenv("PV28D4N_COM1", line.SlavePath().toLocal8Bit());
        session.Program().Setup().PortChoice();
        session.Click("comDoOnce");
        // Reading the whole request first makes sure that the reply comes after it. fromHex skips
        // the spaces in the text.
        QCOMPARE(line.ReadMaster(8), QByteArray::fromHex("010300000005 85C9"));
        QVERIFY(line.WriteMaster(WithCrc(QByteArray::fromHex("02030A09C4177000640190 2710"))));
        QTRY_VERIFY_WITH_TIMEOUT(!session.Text("txtState").isEmpty(), kReplyWaitMs);
        // The window shows the value even though address 02 answered a request to 01; only the
        // tooltip tells the mismatch.
        QCOMPARE(session.Text("txtValue(0)"), QString("25.00"));
        QVERIFY2(ToolTipOfState(session).contains("地址: 02，不符"), qPrintable(ToolTipOfState(session)));
        QVERIFY(ToolTipOfState(session).contains("CRC: 正确"));
    }

    void unansweredRequestsAreCountedAndTotalsReset()
    {
        E2eSession session({"--silent"});
        QVERIFY2(session.Ready(), qPrintable(session.Problem()));
        session.Click("comDoOnce");
        QTRY_VERIFY_WITH_TIMEOUT(ToolTipOfState(session).contains("没有回复"), kReplyWaitMs);
        session.Click("comDoOnce");
        // Read straight after the second click: the first request is counted, the second is not
        // yet.
        QCOMPARE(TotalsMenu(session).at(4), QString("未应答的请求: 1"));
        QMenu menu;
        session.Program().Extras().FillMenu("Frame1", menu);
        // The reset is the last entry of the menu.
        menu.actions().last()->trigger();
        QCOMPARE(TotalsMenu(session).mid(0, 5).join('|'),
                 QString("回复: 0|CRC 错误: 0|异常回复: 0|长度不符: 0|未应答的请求: 0"));
    }
};

QTEST_MAIN(DiagnosticsE2eTest)
#include "diagnostics_e2e_test.moc"
