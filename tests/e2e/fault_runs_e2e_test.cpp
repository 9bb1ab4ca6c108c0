// Fault runs: the cycle polls the simulated sensor at 50 ms while the line
// misbehaves. Nothing may crash or hang, and the event counter must match the
// events the serial component delivered. Figures are printed, not asserted.
#include <QElapsedTimer>
#include <QMap>
#include <QTimer>
#include <QtTest>

#include "e2e_fixture.h"

namespace {

constexpr int kFloodBytes = 1024 * 1024;
constexpr int kFloodWaitMs = 120000;

int Number(const QString& text)
{
    return text.toInt();
}

// The longest time the event loop went without running a 5 ms timer.
class StallMeter {
public:
    StallMeter()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { longestMs_ = qMax(longestMs_, sinceLast_.restart()); });
        sinceLast_.start();
        timer_.start();
    }
    qint64 LongestMs() const { return longestMs_; }

private:
    QTimer timer_;
    QElapsedTimer sinceLast_;
    qint64 longestMs_ = 0;
};

// Every event the serial component delivers, by kind, and the bytes the
// window showed for them (the handler runs first and takes them all).
struct EventLog {
    explicit EventLog(E2eSession& session)
    {
        seriallink::MSComm& comm = session.Program().MSComm1();
        QObject::connect(&comm, &seriallink::MSComm::OnComm, [this, &comm, &session] {
            ++byKind[comm.CommEvent()];
            if (comm.CommEvent() != seriallink::comEvReceive)
                return;
            const int shown = int(session.Text("txtState").size() / 3);
            bytesShown += shown;
            largestEvent = qMax(largestEvent, shown);
        });
    }
    int Total() const
    {
        int total = 0;
        for (int count : byKind)
            total += count;
        return total;
    }
    int Received() const { return byKind.value(seriallink::comEvReceive); }

    QMap<int, int> byKind;
    qint64 bytesShown = 0;
    int largestEvent = 0;
};

void StartCycle(E2eSession& session, int intervalMs = 50)
{
    session.SetText("txtTimerSet", QString::number(intervalMs));
    session.Program().Sensor().StartCycle();
}

}  // namespace

class FaultRunsE2eTest : public QObject {
    Q_OBJECT
private slots:
    void floodOfGarbageDuringCyclicPolling()
    {
        E2eSession session({"--flood", QString::number(kFloodBytes)});
        QVERIFY2(session.Ready(), qPrintable(session.Problem()));
        EventLog events(session);
        QElapsedTimer took;
        took.start();
        StallMeter stalls;
        StartCycle(session);

        // The flood comes before the first reply; clean replies follow it.
        const auto replyShown = [&] {
            const QString shown = session.Text("txtState");
            return events.Received() > 10 && shown.startsWith(" 01 03 0A ") && shown.size() == 15 * 3;
        };
        QTRY_VERIFY_WITH_TIMEOUT(replyShown(), kFloodWaitMs);
        const int polls = Number(session.Text("lblCounter")) - 1;
        session.Program().Sensor().StopCycle();

        QVERIFY(events.largestEvent <= seriallink::MSComm::kInBufferSize);
        QCOMPARE(Number(session.Text("lblErrCounter")), 1 + events.Total());
        QCOMPARE(session.FrontLamp(), QString("imgConnected"));
        QVERIFY(session.Messages().isEmpty());
        // Each poll's receive reset throws away what is still queued, so the
        // window sees only part of the flood.
        qInfo("1 MiB flood: %lld ms, %d polls, %d receive events, %lld bytes shown, largest event %d bytes, "
              "%d overflow events, longest event-loop stall %lld ms",
              took.elapsed(), polls, events.Received(), events.bytesShown, events.largestEvent,
              events.byKind.value(seriallink::comEventRxOver), stalls.LongestMs());
    }

    void faultyReplies_data()
    {
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<bool>("eventsExpected");  // replies long enough to reach the threshold
        // Short replies raise no event only while each arrives before the next
        // poll discards the buffer. A real sensor always does; the simulator,
        // woken for every byte it paces, can fall more than 50 ms behind on a
        // crowded machine, and two short replies together then reach the
        // threshold. So these rows poll slower, and a partial reply is short
        // enough that two of them stay below it.
        QTest::addColumn<int>("intervalMs");
        QTest::newRow("exception") << QStringList{"--exception", "2"} << false << 200;
        QTest::newRow("partial") << QStringList{"--truncate", "7"} << false << 200;
        QTest::newRow("silent") << QStringList{"--silent"} << false << 50;
        QTest::newRow("split") << QStringList{"--split"} << true << 50;
        QTest::newRow("bad CRC") << QStringList{"--bad-crc"} << true << 50;
    }

    void faultyReplies()
    {
        QFETCH(QStringList, simArguments);
        QFETCH(bool, eventsExpected);
        QFETCH(int, intervalMs);
        E2eSession session(simArguments);
        QVERIFY2(session.Ready(), qPrintable(session.Problem()));
        EventLog events(session);
        StallMeter stalls;
        StartCycle(session, intervalMs);
        QTRY_VERIFY_WITH_TIMEOUT(Number(session.Text("lblCounter")) > 40, 20000);
        if (eventsExpected)
            QTRY_VERIFY_WITH_TIMEOUT(events.Received() > 0, kReplyWaitMs);
        session.Program().Sensor().StopCycle();
        // A reply still on its way is counted once it arrives.
        QTest::qWait(300);
        const int polls = Number(session.Text("lblCounter")) - 1;

        QCOMPARE(Number(session.Text("lblErrCounter")), 1 + events.Total());
        QCOMPARE(events.Total(), events.Received());
        QVERIFY(events.Received() <= polls);
        if (!eventsExpected) {
            QCOMPARE(events.Received(), 0);
            QCOMPARE(session.FrontLamp(), QString("ImgYellow"));
        }
        QVERIFY(session.Messages().isEmpty());
        qInfo("%s: %d polls, %d receive events, longest event-loop stall %lld ms", QTest::currentDataTag(), polls,
              events.Received(), stalls.LongestMs());
    }
};

QTEST_MAIN(FaultRunsE2eTest)
#include "fault_runs_e2e_test.moc"
