// The window's commands as a Windows program against the simulated sensor at
// address 1, started afresh for each run with its default parameters and no
// drift (scripts/test-windows-window starts it, once on COM1 and once over
// TCP). One sensor serves every case, so the cases run in this order: the
// defaults are read before any write, and the address is changed back.

#include <QtTest>

#include "exchange/control_names.h"
#include "link/ms_comm.h"
#include "window_session.h"

class TestWinWindowE2e : public QObject {
    Q_OBJECT
private:
    static void WaitForReply(WindowSession& session)
    {
        QTRY_VERIFY_WITH_TIMEOUT(!session.Text("txtState").isEmpty(), kReplyWaitMs);
    }

private slots:
    void startUpOpensTheStoredPort()
    {
        WindowSession session;
        QVERIFY2(session.Ready(), qPrintable(session.Problem()));
        QCOMPARE(session.Text("Combo1"), QString("COM1"));
        QCOMPARE(session.Text("Combo2"), QString("9600"));
        QCOMPARE(session.Program().MSComm1().Settings(), QString("9600,N,8,1"));
        QVERIFY(session.Program().State().PortReady);
        QCOMPARE(session.Text("txtStationID"), QString("1"));
        QCOMPARE(session.FrontLamp(), QString("imgNotConnected"));
    }

    void singlePollShowsTheMeasuredValues()
    {
        WindowSession session;
        QVERIFY2(session.Ready(), qPrintable(session.Problem()));
        session.Click("comDoOnce");
        QCOMPARE(session.Text("txtCommand"), QString("01 03 00 00 00 05 85 C9 "));
        QCOMPARE(session.Program().MSComm1().RThreshold(), 15);
        WaitForReply(session);
        QCOMPARE(session.Text("txtState"), QString(" 01 03 0A 09 C4 17 70 00 64 01 90 27 10 CD 54"));
        const QStringList expected{"25.00", "60.00", "1000", "400", "100.00"};
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(session.Text(exchange::Indexed("txtValue", i)), expected.at(i));
        QTRY_COMPARE_WITH_TIMEOUT(session.FrontLamp(), QString("imgConnected"), kReplyWaitMs);
        QCOMPARE(session.Text("lblErrCounter"), QString("1"));
        QVERIFY(session.Messages().isEmpty());
    }

    void batchReadShowsTheDefaults()
    {
        WindowSession session;
        QVERIFY2(session.Ready(), qPrintable(session.Problem()));
        session.Click("cmdReadRef");
        QCOMPARE(session.Text("txtCommand"), QString("01 03 00 06 00 0D 64 0E "));
        WaitForReply(session);
        const QStringList defaults{"1.0000", "1.0000", "0", "0", "45000", "0", "5000", "0", "0", "1.0000", "0", "0"};
        for (int i = 0; i < defaults.size(); ++i)
            QCOMPARE(session.Text(exchange::Indexed("txtsetValue", i)), defaults.at(i));
    }

    void cycleCountsPollsAndRepliesTogether()
    {
        WindowSession session;
        QVERIFY2(session.Ready(), qPrintable(session.Problem()));
        // Well above the 31 ms an exchange takes at 9600 baud, so that a busy
        // machine cannot make a poll overtake a reply.
        session.SetText("txtTimerSet", "250");
        session.Click("cmdOneM");
        QCOMPARE(session.Program().Sensor().Timer2().interval(), 250);
        QTRY_VERIFY_WITH_TIMEOUT(session.Text("lblCounter").toInt() >= 5, 10 * kReplyWaitMs);
        session.Click("cmdStopOnce");
        QTest::qWait(500);
        // Both counters start at 1 and advance together while every poll is answered.
        QCOMPARE(session.Text("lblErrCounter"), session.Text("lblCounter"));
        QVERIFY(session.Messages().isEmpty());
    }

    void parameterRoundTrips_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("entered");
        QTest::addColumn<QString>("readBack");
        QTest::newRow("1 scaled") << 1 << "0.5" << "0.5000";
        QTest::newRow("2 signed negative") << 2 << "-1" << "-1";
        QTest::newRow("3 unsigned top") << 3 << "65535" << "65535";
        QTest::newRow("5 half to even") << 5 << "2.5" << "2";
        QTest::newRow("7 -32767 reads back 32768") << 7 << "-32767" << "32768";
        QTest::newRow("8 -0.5 reads back -1") << 8 << "-0.5" << "-1";
        QTest::newRow("9 scaled") << 9 << "2" << "2.0000";
    }

    void parameterRoundTrips()
    {
        QFETCH(int, index);
        QFETCH(QString, entered);
        QFETCH(QString, readBack);
        WindowSession session;
        QVERIFY2(session.Ready(), qPrintable(session.Problem()));
        const QString box = exchange::Indexed("txtsetValue", index);
        session.SetText(box, entered);
        session.Click(exchange::Indexed("cmdSet", index));
        WaitForReply(session);
        // The sensor echoes the write; the event comes at the sixth byte, so the
        // text shows at least the first six bytes of the echo.
        const QString echo = session.Text("txtState").mid(1) + ' ';
        QVERIFY2(echo.size() >= 18 && session.Text("txtCommand").startsWith(echo), qPrintable(echo));

        session.SetText(box, "?");
        session.Click(exchange::Indexed("cmdREADS", index));
        WaitForReply(session);
        QCOMPARE(session.Text(box), readBack);
        QVERIFY(session.Messages().isEmpty());
    }

    // A new address, found again by the query to all, then the old one back.
    void addressChangeQueryAndBack()
    {
        WindowSession session;
        QVERIFY2(session.Ready(), qPrintable(session.Problem()));
        session.SetText("txtSetID(1)", "7");
        session.Click("cmdChangeID");
        QCOMPARE(session.Text("txtCommand"), QString("01 06 0B 00 00 07 CA 2C "));
        QTRY_COMPARE_WITH_TIMEOUT(session.Text("txtStationID"), QString("7"), kReplyWaitMs);
        QCOMPARE(session.Text("txtSetID(0)"), QString("7"));

        session.SetText("txtStationID", "1");
        session.Click("cmdReadAdd");
        QCOMPARE(session.Text("txtCommand"), QString("FA 25 02 00 00 01 99 FE "));
        QTRY_COMPARE_WITH_TIMEOUT(session.Text("txtStationID"), QString("7"), kReplyWaitMs);

        session.Click("comDoOnce");
        QVERIFY(session.Text("txtCommand").startsWith("07 03 00 00 00 05 "));
        WaitForReply(session);
        QVERIFY2(session.Text("txtState").startsWith(" 07 03 0A "), qPrintable(session.Text("txtState")));

        session.SetText("txtSetID(1)", "1");
        session.Click("cmdChangeID");
        QTRY_COMPARE_WITH_TIMEOUT(session.Text("txtStationID"), QString("1"), kReplyWaitMs);
        session.Click("comDoOnce");
        QTRY_VERIFY_WITH_TIMEOUT(session.Text("txtState").startsWith(" 01 03 0A "), kReplyWaitMs);
        QVERIFY(session.Messages().isEmpty());
    }
};

QTEST_MAIN(TestWinWindowE2e)
#include "tst_win_window_e2e.moc"
