/*
 * Clicks the window's commands and follows each from the frame in txtCommand, through the reply in
 * txtState, to the boxes that show the result. Each test has its own session and simulator, so a
 * parameter or address changed in one does not reach the next. The cycle tests go by two counters
 * instead: lblCounter for polls and lblErrCounter for events from the serial component, which
 * include ordinary replies.
 */
#include <QtTest>

#include "e2e_fixture.h"

// Every command of the window against the simulated sensor over a real pty.
class SensorE2eTest : public QObject {
    Q_OBJECT
private:
    // Returns at the first text in txtState, which may be only part of a reply when the event
    // threshold is lower than the reply's length.
    static void WaitForReply(E2eSession& session)
    {
        QTRY_VERIFY_WITH_TIMEOUT(!session.Text("txtState").isEmpty(), kReplyWaitMs);
    }

private slots:
    void singlePollShowsTheMeasuredValues()
    {
        E2eSession session;
        QVERIFY2(session.Ready(), qPrintable(session.Problem()));
        session.Click("comDoOnce");
        // The poll sets the threshold to the full reply: address, function and byte count, five
        // registers of two bytes, and a two-byte CRC, 3 + 10 + 2 = 15. One event then brings the
        // whole frame.
        QCOMPARE(session.Program().MSComm1().RThreshold(), 15);
        WaitForReply(session);
        // The registers start after 0A, the count of 10 data bytes. 09 C4 is 2500 and shows as
        // 25.00, 17 70 is 6000 for 60.00, 00 64 is 100 but shows as 1000, 01 90 is 400, and 27 10
        // is 10000 for 100.00.
        QCOMPARE(session.Text("txtState"), QString(" 01 03 0A 09 C4 17 70 00 64 01 90 27 10 CD 54"));
        const QStringList expected{"25.00", "60.00", "1000", "400", "100.00"};
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(session.Text(exchange::Indexed("txtValue", i)), expected.at(i));
    }

    void cycleCountsPollsAndRepliesTogether()
    {
        E2eSession session;
        QVERIFY2(session.Ready(), qPrintable(session.Problem()));
        // An interval well above the 31 ms an exchange takes at 9600 baud, so
        // that a busy test machine cannot make a poll overtake a reply.
        session.SetText("txtTimerSet", "250");
        session.Click("cmdOneM");
        QCOMPARE(session.Program().Sensor().Timer2().interval(), 250);
        QTRY_VERIFY_WITH_TIMEOUT(session.Text("lblCounter").toInt() >= 5, 10 * kReplyWaitMs);
        session.Click("cmdStopOnce");
        // The last poll may still be unanswered when the cycle stops; without this pause
        // lblErrCounter could be one behind.
        QTest::qWait(500);
        // Both counters start at 1 and advance together while every poll is answered.
        QCOMPARE(session.Text("lblErrCounter"), session.Text("lblCounter"));
        QVERIFY(session.Messages().isEmpty());
    }

    void cycleSurvivesTheSensorVanishingAndResumes()
    {
        E2eSession session;
        QVERIFY2(session.Ready(), qPrintable(session.Problem()));
        session.SetText("txtTimerSet", "50");
        session.Click("cmdOneM");
        QTRY_VERIFY_WITH_TIMEOUT(session.Text("lblCounter").toInt() >= 3, 10 * kReplyWaitMs);
        session.Sim().stop();
        QTRY_COMPARE_WITH_TIMEOUT(session.Messages(), QStringList{"打开串口出错，请确定串口是否已被占用"},
                                  kReplyWaitMs);
        const QString pollsWhenStopped = session.Text("lblCounter");
        // Six intervals of 50 ms: a cycle still running would raise the counter or repeat the
        // message in that time.
        QTest::qWait(300);
        QCOMPARE(session.Messages().size(), 1);
        QCOMPARE(session.Text("lblCounter"), pollsWhenStopped);

        SimProcess replacement;
        QVERIFY2(replacement.startServing(), qPrintable(replacement.problem()));
        // COM1 now stands for the new simulator's line. PortChoice() opens it as if the operator
        // had picked the port, and the cycle must go on without another click on cmdOneM.
        qputenv("PV28D4N_COM1", replacement.lineAddress().toLocal8Bit());
        session.Program().Setup().PortChoice();
        QTRY_VERIFY_WITH_TIMEOUT(session.Text("lblCounter").toInt() >= pollsWhenStopped.toInt() + 3, 10 * kReplyWaitMs);
        session.Click("cmdStopOnce");
        QCOMPARE(session.Messages().size(), 1);
    }

    void parameterRoundTrips_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("entered");
        QTest::addColumn<QString>("readBack");
        QTest::newRow("1 scaled") << 1 << "0.5" << "0.5000";
        QTest::newRow("2 signed negative") << 2 << "-1" << "-1";
        QTest::newRow("3 unsigned top") << 3 << "65535" << "65535";
        QTest::newRow("4 unsigned") << 4 << "45000" << "45000";
        // 2.5 lies halfway between 2 and 3 and goes to the even one, 2.
        QTest::newRow("5 half to even") << 5 << "2.5" << "2";
        QTest::newRow("6 unsigned") << 6 << "5000" << "5000";
        // 32768 is 65535 - 32767, one less than two's complement would give. This box reads back
        // unsigned, so the number appears as it is.
        QTest::newRow("7 -32767 reads back 32768") << 7 << "-32767" << "32768";
        // The same sum gives 65534.5, which rounds to the even 65534; taking 65535 off again
        // leaves -1.
        QTest::newRow("8 -0.5 reads back -1") << 8 << "-0.5" << "-1";
        QTest::newRow("9 scaled") << 9 << "2" << "2.0000";
        QTest::newRow("10 signed, no factor") << 10 << "-20" << "-20";
        QTest::newRow("11 signed") << 11 << "1234" << "1234";
    }

    void parameterRoundTrips()
    {
        QFETCH(int, index);
        QFETCH(QString, entered);
        QFETCH(QString, readBack);
        E2eSession session;
        QVERIFY2(session.Ready(), qPrintable(session.Problem()));
        const QString box = exchange::Indexed("txtsetValue", index);
        session.SetText(box, entered);
        session.Click(exchange::Indexed("cmdSet", index));
        WaitForReply(session);
        // The sensor echoes the write; the event comes at the sixth byte, so the
        // text shows at least the first six bytes of the echo.
        const QString echo = session.Text("txtState").mid(1) + ' ';
        // txtState puts a space before each byte and txtCommand one after it, so the first space
        // is moved to the end before comparing. Six bytes of three characters make the 18.
        QVERIFY2(echo.size() >= 18 && session.Text("txtCommand").startsWith(echo), qPrintable(echo));

        // Overwrites the typed text, so that the value compared below can only have come from the
        // sensor.
        session.SetText(box, "?");
        session.Click(exchange::Indexed("cmdREADS", index));
        WaitForReply(session);
        QCOMPARE(session.Text(box), readBack);

        session.SetText(box, "?");
        session.Click("cmdReadRef");
        // Function 03 from register 6 for 0D, or 13, registers, followed by the CRC. One request
        // covers the box under test whatever its index.
        QCOMPARE(session.Text("txtCommand"), QString("01 03 00 06 00 0D 64 0E "));
        QTRY_COMPARE_WITH_TIMEOUT(session.Text(box), readBack, kReplyWaitMs);
        QVERIFY(session.Messages().isEmpty());
    }

    void batchReadShowsTheDefaults()
    {
        E2eSession session;
        QVERIFY2(session.Ready(), qPrintable(session.Problem()));
        session.Click("cmdReadRef");
        WaitForReply(session);
        const QStringList defaults{"1.0000", "1.0000", "0", "0", "45000", "0", "5000", "0", "0", "1.0000", "0", "0"};
        // Compared without a further wait, so the boxes must be filled by the time txtState has
        // text.
        for (int i = 0; i < defaults.size(); ++i)
            QCOMPARE(session.Text(exchange::Indexed("txtsetValue", i)), defaults.at(i));
    }

    void addressQueryRedirectsLaterCommands()
    {
        E2eSession session({"--address", "5"});
        QVERIFY2(session.Ready(), qPrintable(session.Problem()));
        session.Click("cmdReadAdd");
        // The sensor is at address 5 while the window still has 1, so this frame must work without
        // knowing the address.
        QCOMPARE(session.Text("txtCommand"), QString("FA 25 02 00 00 01 99 FE "));
        // The lamp is checked before a reply can be awaited: this command sets imgConnected at
        // once, where a poll shows ImgYellow until its answer.
        QCOMPARE(session.FrontLamp(), QString("imgConnected"));
        QTRY_COMPARE_WITH_TIMEOUT(session.Text("txtStationID"), QString("5"), kReplyWaitMs);
        QCOMPARE(session.Text("txtSetID(0)"), QString("5"));

        session.Click("comDoOnce");
        QVERIFY(session.Text("txtCommand").startsWith("05 03 00 00 00 05 "));
        WaitForReply(session);
        QVERIFY(session.Text("txtState").startsWith(" 05 03 0A "));
    }

    void addressChangeThenPollAtTheNewAddress()
    {
        E2eSession session;
        QVERIFY2(session.Ready(), qPrintable(session.Problem()));
        session.SetText("txtSetID(1)", "7");
        session.Click("cmdChangeID");
        // Sent to the old address 1: function 06 writes 7 to register 0B00. The window takes over
        // the new address only afterwards, hence the wait on txtStationID.
        QCOMPARE(session.Text("txtCommand"), QString("01 06 0B 00 00 07 CA 2C "));
        QTRY_COMPARE_WITH_TIMEOUT(session.Text("txtStationID"), QString("7"), kReplyWaitMs);
        QCOMPARE(session.Text("txtSetID(0)"), QString("7"));

        session.Click("comDoOnce");
        WaitForReply(session);
        QVERIFY(session.Text("txtState").startsWith(" 07 03 0A "));
        QVERIFY(session.Messages().isEmpty());
    }

    void addressQueryWithThePortClosedIsSilent()
    {
        E2eSession session;
        QVERIFY2(session.Ready(), qPrintable(session.Problem()));
        session.Program().MSComm1().SetPortOpen(false);
        session.Click("cmdReadAdd");
        // The frame is still shown although it cannot be sent. Only the lamp tells of the closed
        // port, whereas a poll in that state brings up a message.
        QCOMPARE(session.Text("txtCommand"), QString("FA 25 02 00 00 01 99 FE "));
        QCOMPARE(session.FrontLamp(), QString("imgNotConnected"));
        QVERIFY(session.Messages().isEmpty());
    }
};

QTEST_MAIN(SensorE2eTest)
#include "sensor_e2e_test.moc"
