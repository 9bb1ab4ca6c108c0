// The adapter pulled and plugged back while the window runs, as a Windows
// program. COM1 is Windows' own port; under Wine it is mapped to a symbolic
// link that scripts/test-windows-window removes when it pulls the simulated
// sensor away and points at a new sensor's pty when it plugs one back in. The
// test asks for each move through files in the folder PV28D4N_TEST_ADAPTER
// names, as a person would pull the cable, and waits until it is done.

#include <QDir>
#include <QFile>
#include <QtTest>

#include "link/ms_comm.h"
#include "window_session.h"

namespace {

constexpr int kMoveWaitMs = 10000;
constexpr int kComeBackWaitMs = 10000;

class AdapterHand {
public:
    AdapterHand() : dir_(QString::fromLocal8Bit(qgetenv("PV28D4N_TEST_ADAPTER"))) {}

    bool Present() const { return !dir_.path().isEmpty() && dir_.exists(); }
    bool Pull() { return Move(QStringLiteral("pull"), QStringLiteral("pulled")); }
    bool PlugIn() { return Move(QStringLiteral("plug"), QStringLiteral("plugged")); }

private:
    bool Move(const QString& request, const QString& done)
    {
        QFile::remove(dir_.filePath(done));
        QFile file(dir_.filePath(request));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.close();
        // The window's own events go on meanwhile, as they do while a person acts.
        QDeadlineTimer deadline(kMoveWaitMs);
        while (!QFile::exists(dir_.filePath(done)) && !deadline.hasExpired())
            QTest::qWait(20);
        return QFile::remove(dir_.filePath(done));
    }

    QDir dir_;
};

}  // namespace

class TestWinAdapterReturn : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (!AdapterHand().Present())
            QSKIP("PV28D4N_TEST_ADAPTER names no folder: nobody pulls the adapter");
    }

    // Opened again by itself at the rate it had, nothing reset, no message.
    void reopenedByItself()
    {
        AdapterHand hand;
        WindowSession session;
        QVERIFY2(session.Ready(), qPrintable(session.Problem()));
        seriallink::MSComm& comm = session.Program().MSComm1();
        session.Click("comDoOnce");
        QTRY_COMPARE_WITH_TIMEOUT(session.Text("lblErrCounter"), QString("1"), kReplyWaitMs);
        const QString shownValue = session.Text("txtValue(0)");

        QVERIFY(hand.Pull());
        QTRY_VERIFY_WITH_TIMEOUT(!comm.PortOpen(), kReplyWaitMs);
        // The lost line is an event of the component, counted as every event.
        QCOMPARE(session.Text("lblErrCounter"), QString("2"));

        QVERIFY(hand.PlugIn());
        QTRY_VERIFY_WITH_TIMEOUT(comm.PortOpen(), kComeBackWaitMs);
        QCOMPARE(comm.Settings(), QString("9600,N,8,1"));
        QVERIFY(session.Program().State().PortReady);
        QCOMPARE(session.Text("txtValue(0)"), shownValue);
        QCOMPARE(session.Text("Combo1"), QString("COM1"));
        QVERIFY2(session.Messages().isEmpty(), qPrintable(session.Messages().join('|')));

        session.Click("comDoOnce");
        QTRY_COMPARE_WITH_TIMEOUT(session.Text("lblErrCounter"), QString("3"), kReplyWaitMs);
        QCOMPARE(session.FrontLamp(), QString("imgConnected"));
    }

    // A running cycle goes on once the adapter is back, with nobody touching the window.
    void cycleGoesOnAfterTheReturn()
    {
        AdapterHand hand;
        WindowSession session;
        QVERIFY2(session.Ready(), qPrintable(session.Problem()));
        seriallink::MSComm& comm = session.Program().MSComm1();
        session.SetText("txtTimerSet", "250");
        session.Click("cmdOneM");
        QTRY_VERIFY_WITH_TIMEOUT(session.Text("lblCounter").toInt() >= 3, 10 * kReplyWaitMs);

        for (int round = 0; round < 2; ++round) {
            QVERIFY(hand.Pull());
            QTRY_VERIFY_WITH_TIMEOUT(!comm.PortOpen(), kReplyWaitMs);
            QVERIFY(hand.PlugIn());
            QTRY_VERIFY_WITH_TIMEOUT(comm.PortOpen(), kComeBackWaitMs);
            const int replies = session.Text("lblErrCounter").toInt();
            QTRY_VERIFY_WITH_TIMEOUT(session.Text("lblErrCounter").toInt() >= replies + 3, 10 * kReplyWaitMs);
            QVERIFY(session.Text("txtState").startsWith(" 01 03 0A "));
        }
        session.Click("cmdStopOnce");
    }
};

QTEST_MAIN(TestWinAdapterReturn)
#include "tst_win_adapter_return.moc"
