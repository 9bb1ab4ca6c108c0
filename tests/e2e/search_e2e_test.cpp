/*
 * Checks the sensor search together with the window whose serial port it has to borrow. A Bench
 * provides three lines and maps two of them through environment variables; the tests then open the
 * dialog, which closes the window's port for as long as it is in use. Choosing a result puts its
 * port, rate and address into the window and opens that port, while closing the dialog without a
 * choice brings back the former port and a running cycle.
 */
#include <QtTest>

#include "app/sensor_search_dialog.h"
#include "app/window_extras.h"
#include "e2e_fixture.h"
#include "pty_pair.h"

namespace {

// Generous for a loaded machine; the program's own margin is 100 ms.
constexpr int kTestMarginMs = 400;
// Bounds a whole search, in which tries that get no answer, such as those on COM2, have to run out
// one by one.
constexpr int kSearchWaitMs = 60000;

}  // namespace

// The search for a sensor with the real window: COM1 is the window's own
// simulator at 9600 baud, COM2 a line nobody answers on, COM3 a simulator at
// 14400 baud and address 9. Each simulator hears only its own rate.
class SearchE2eTest : public QObject {
    Q_OBJECT
private:
    // The session is built before the constructor body maps COM2 and COM3, so this works only if
    // the program reads the variables when it searches, not at start-up.
    struct Bench {
        E2eSession session{{"--match-rate"}};
        PtyPair quiet;
        SimProcess other;

        Bench()
        {
            other.startServing({"--match-rate", "--baud", "14400", "--address", "9"});
            qputenv("PV28D4N_COM2", quiet.SlavePath().toLocal8Bit());
            qputenv("PV28D4N_COM3", other.lineAddress().toLocal8Bit());
            session.Program().Extras().SetSearchMarginMs(kTestMarginMs);
        }
        // Runs even when a failed check leaves the test early, so the next Bench does not start
        // with mappings to lines that are gone.
        ~Bench()
        {
            qunsetenv("PV28D4N_COM2");
            qunsetenv("PV28D4N_COM3");
        }
    };

    // comEntry counts from 1, as in COM1. The pointer leads into the dialog's own list, so it
    // holds only while the results stay unchanged; nullptr means nothing was found on that port.
    static const sensorsearch::FoundSensor* ResultAt(const app::SensorSearchDialog& dialog, int comEntry)
    {
        for (const auto& found : dialog.Results())
            if (found.comEntry == comEntry)
                return &found;
        return nullptr;
    }

private slots:
    void findsTheSensorAndHandsItToTheWindow()
    {
        Bench bench;
        QVERIFY2(bench.session.Ready(), qPrintable(bench.session.Problem()));
        QVERIFY2(bench.other.isRunning(), qPrintable(bench.other.problem()));
        seriallink::MSComm& comm = bench.session.Program().MSComm1();
        app::SensorSearchDialog* dialog = bench.session.Program().Extras().OpenSensorSearch();
        QVERIFY(dialog);
        QVERIFY(dialog->Searching());
        QVERIFY(!comm.PortOpen());
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->Searching(), kSearchWaitMs);
        // The end of the search alone does not reopen the port; that waits for a choice or for the
        // dialog to close.
        QVERIFY(!comm.PortOpen());

        const auto* own = ResultAt(*dialog, 1);
        QVERIFY(own);
        QCOMPARE(own->baud, 9600);
        QCOMPARE(int(own->address), 1);
        QVERIFY(!ResultAt(*dialog, 2));
        const auto* other = ResultAt(*dialog, 3);
        QVERIFY(other);
        QCOMPARE(other->device, bench.other.lineAddress());
        QCOMPARE(other->baud, 14400);
        QCOMPARE(int(other->address), 9);

        // Choose() takes a position in the results, not a COM number. The pointer's distance from
        // the start gives it: with COM1 found first and COM3 second, that is 1.
        dialog->Choose(int(other - dialog->Results().data()));
        QCOMPARE(bench.session.Text("Combo1"), QString("COM3"));
        QCOMPARE(bench.session.Text("Combo2"), QString("14400"));
        QCOMPARE(bench.session.Text("txtStationID"), QString("9"));
        QVERIFY(comm.PortOpen());
        QCOMPARE(comm.CommPort(), 3);
        QVERIFY(bench.session.Messages().isEmpty());
    }

    void cancelReopensTheWindowsPortAndResumesTheCycle()
    {
        Bench bench;
        QVERIFY2(bench.session.Ready(), qPrintable(bench.session.Problem()));
        bench.session.SetText("txtTimerSet", "200");
        bench.session.Click("cmdOneM");
        seriallink::MSComm& comm = bench.session.Program().MSComm1();
        app::SensorSearchDialog* dialog = bench.session.Program().Extras().OpenSensorSearch();
        QVERIFY(!comm.PortOpen());
        QVERIFY(!bench.session.Program().Sensor().Timer2().isActive());
        // Read while Timer2 is stopped, so the count stands still and any later rise comes from
        // the resumed cycle.
        const int polls = bench.session.Text("lblCounter").toInt();
        dialog->reject();  // "取消": stops the search
        QVERIFY(!dialog->Searching());
        dialog->reject();  // "关闭"
        QTRY_VERIFY_WITH_TIMEOUT(comm.PortOpen(), kReplyWaitMs);
        QCOMPARE(comm.CommPort(), 1);
        QCOMPARE(bench.session.Text("Combo1"), QString("COM1"));
        // Nobody clicks cmdOneM again: the cycle has to restart by itself. The value awaited next
        // shows that replies come in too, not just that polls go out.
        QTRY_VERIFY_WITH_TIMEOUT(bench.session.Text("lblCounter").toInt() >= polls + 2, 10 * kReplyWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(bench.session.Text("txtValue(0)"), QString("25.00"), kReplyWaitMs);
        bench.session.Click("cmdStopOnce");
        QVERIFY(bench.session.Messages().isEmpty());
    }
};

QTEST_MAIN(SearchE2eTest)
#include "search_e2e_test.moc"
