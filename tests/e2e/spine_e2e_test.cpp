#include <QtTest>

#include "e2e_fixture.h"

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
        QCOMPARE(session.Text("lblErrCounter"), QString("1"));
        const QString reply = session.Text("txtState");
        QCOMPARE(reply.size(), 15 * 3);
        QVERIFY2(reply.startsWith(" 01 03 0A "), qPrintable(reply));
        QVERIFY(session.Messages().isEmpty());
    }

    void closedPortIsReportedByTheNextRead()
    {
        qputenv("PV28D4N_COM9", "/nonexistent/tty-for-test");
        E2eSession session({}, "9,9600\r\n");
        QVERIFY(!session.Program().MSComm1().PortOpen());
        QVERIFY(session.Program().State().PortReady);
        session.Click("comDoOnce");
        QCOMPARE(session.Messages(), QStringList{"打开串口出错，请确定串口是否已被占用"});
        QCOMPARE(session.FrontLamp(), QString("imgNotConnected"));
        QVERIFY(!session.Program().State().PortReady);
        QCOMPARE(session.Text("txtCommand"), QString());
        qunsetenv("PV28D4N_COM9");
    }

    void sensorVanishingClosesThePortOnce()
    {
        E2eSession session;
        QVERIFY2(session.Ready(), qPrintable(session.Problem()));
        session.Click("comDoOnce");
        QTRY_COMPARE_WITH_TIMEOUT(session.Text("lblErrCounter"), QString("1"), kReplyWaitMs);
        session.Sim().Stop();
        QTRY_VERIFY_WITH_TIMEOUT(!session.Program().MSComm1().PortOpen(), kReplyWaitMs);
        QTest::qWait(300);
        QCOMPARE(session.Text("lblErrCounter"), QString("2"));
        session.Click("comDoOnce");
        QCOMPARE(session.Messages(), QStringList{"打开串口出错，请确定串口是否已被占用"});
        QCOMPARE(session.FrontLamp(), QString("imgNotConnected"));
    }
};

QTEST_MAIN(SpineE2eTest)
#include "spine_e2e_test.moc"
