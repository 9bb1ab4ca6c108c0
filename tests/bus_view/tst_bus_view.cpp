/*
 * Checks how a typed address list is parsed, in what order bus addresses are read, and how a
 * running walk behaves on a serial line. The order tests drive a RefreshPlan by hand: Next() gives
 * an address, and the outcome fed back through Answered() or Missed() shapes the later order. The
 * line tests start a simulator, let BusWalk run in the event loop and read its signals through
 * spies, which are attached before Start() so that no early signal goes uncounted.
 */
#include <QSignalSpy>
#include <QtTest>

#include "bus_view/address_list.h"
#include "bus_view/bus_walk.h"
#include "bus_view/refresh_plan.h"
#include "pty_pair.h"
#include "sim_process.h"

namespace {

// Takes addresses without reporting an outcome, which is enough to see the first pass.
std::vector<int> Take(busview::RefreshPlan& plan, int count)
{
    std::vector<int> order;
    for (int i = 0; i < count; ++i)
        order.push_back(plan.Next());
    return order;
}

// Reads, answering for the addresses in `present` and missing the others.
std::vector<int> Walk(busview::RefreshPlan& plan, const std::vector<int>& present, int count)
{
    std::vector<int> order;
    for (int i = 0; i < count; ++i) {
        const int address = plan.Next();
        order.push_back(address);
        if (std::find(present.begin(), present.end(), address) != present.end())
            plan.Answered(address);
        else
            plan.Missed(address);
    }
    return order;
}

// Generous for a loaded machine; the program's own margin is 100 ms.
constexpr int kTestMarginMs = 300;
// Upper limit for the waits on a line; they end as soon as their condition holds.
constexpr int kWaitMs = 20000;

}  // namespace

class BusViewTest : public QObject {
    Q_OBJECT
private slots:
    void addressList_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("addresses");  // empty: refused
        QTest::newRow("range") << "1-4" << QList<int>{1, 2, 3, 4};
        QTest::newRow("list and range") << "7, 1,3-4" << QList<int>{7, 1, 3, 4};
        // Blanks and the full-width comma separate entries as an ASCII comma does, so this gives
        // 2, 5 and 9.
        QTest::newRow("spaces and a Chinese comma") << " 2 5，9 " << QList<int>{2, 5, 9};
        QTest::newRow("one address") << "247" << QList<int>{247};
        QTest::newRow("empty") << "  " << QList<int>{};
        QTest::newRow("zero") << "0-3" << QList<int>{};
        QTest::newRow("beyond 247") << "240-250" << QList<int>{};
        QTest::newRow("backwards range") << "9-3" << QList<int>{};
        // 3 already lies inside 1-5, and the whole list is refused instead of the repeat being
        // dropped.
        QTest::newRow("twice") << "1-5,3" << QList<int>{};
        QTest::newRow("not a number") << "1-x" << QList<int>{};
        QTest::newRow("open range") << "3-" << QList<int>{};
    }

    void addressList()
    {
        QFETCH(QString, text);
        QFETCH(QList<int>, addresses);
        const busview::AddressList list = busview::ParseAddressList(text);
        QCOMPARE(QList<int>(list.addresses.begin(), list.addresses.end()), addresses);
        // A problem text is present exactly when no address comes back, so a caller may test
        // either.
        QCOMPARE(list.problem.isEmpty(), !addresses.isEmpty());
    }

    void firstPassReadsEveryAddressInTheOrderGiven()
    {
        busview::RefreshPlan plan({5, 2, 9});
        QVERIFY(!plan.FirstPassDone());
        QCOMPARE(Take(plan, 3), (std::vector<int>{5, 2, 9}));
        QVERIFY(plan.FirstPassDone());
    }

    void silentAddressesAreTriedOncePerRoundOfTheAnsweringOnes()
    {
        busview::RefreshPlan plan({1, 2, 3, 4, 5, 6});
        const std::vector<int> present{2, 3, 5};
        Walk(plan, present, 6);
        // After the first pass 2, 3 and 5 answer, while 1, 4 and 6 are silent. Twelve reads make
        // three rounds of the answering ones, each followed by the next silent address: 1, then 4,
        // then 6.
        QCOMPARE(Walk(plan, present, 12), (std::vector<int>{2, 3, 5, 1, 2, 3, 5, 4, 2, 3, 5, 6}));
    }

    void everyAddressAnswering_data()
    {
        QTest::addColumn<QList<int>>("present");
        QTest::newRow("all answer") << QList<int>{1, 2, 3};
        QTest::newRow("none answers") << QList<int>{};
    }

    void everyAddressAnswering()
    {
        QFETCH(QList<int>, present);
        busview::RefreshPlan plan({1, 2, 3});
        const std::vector<int> answering(present.begin(), present.end());
        Walk(plan, answering, 3);
        // Seven reads make two full rounds and the start of a third, so the wrap from 3 back to 1
        // is seen twice. With all or none answering, the order is the same plain round.
        QCOMPARE(Walk(plan, answering, 7), (std::vector<int>{1, 2, 3, 1, 2, 3, 1}));
    }

    void anAddressGoesSilentAfterMissesInARowOnly()
    {
        busview::RefreshPlan plan({1, 2});
        Walk(plan, {1, 2}, 2);
        for (int miss = 1; miss < busview::RefreshPlan::kMissesUntilSilent; ++miss) {
            plan.Missed(2);
            QVERIFY(plan.Answering(2));
        }
        // One answer clears the misses counted so far, so the full number is needed again below.
        plan.Answered(2);
        for (int miss = 1; miss <= busview::RefreshPlan::kMissesUntilSilent; ++miss)
            plan.Missed(2);
        QVERIFY(!plan.Answering(2));
        QCOMPARE(plan.AnsweringCount(), std::size_t(1));
        plan.Answered(2);
        QVERIFY(plan.Answering(2));
    }

    // Three sensors at 9600 baud on a pty; the walk reads 1 to 5.
    void walkReadsTheSensorsOnARealLine()
    {
        SimProcess sim;
        QVERIFY2(sim.startServing({"--address", "1-3", "--no-drift"}), qPrintable(sim.problem()));
        busview::BusWalk walk;
        QSignalSpy answered(&walk, &busview::BusWalk::Answered);
        QSignalSpy missed(&walk, &busview::BusWalk::Missed);
        walk.Start({std::nullopt, sim.lineAddress()}, 9600, {1, 2, 3, 4, 5}, kTestMarginMs);
        QTRY_VERIFY_WITH_TIMEOUT(answered.size() >= 12, kWaitMs);
        QMap<int, int> answers;
        for (const QList<QVariant>& signal : answered) {
            const int address = signal.at(0).toInt();
            const auto reading = signal.at(1).value<model::Reading>();
            ++answers[address];
            // Each simulated sensor starts its values one step above the one before.
            QCOMPARE(int(reading.registers[0]), 2500 + address - 1);
            // Address 3, for example, has 2502 in register 0 and 402 here.
            QCOMPARE(int(reading.registers[3]), 400 + address - 1);
            QVERIFY(reading.time.isValid());
        }
        QCOMPARE(answers.keys(), (QList<int>{1, 2, 3}));
        QVERIFY(answers.value(3) >= 3);
        QVERIFY(walk.Plan().FirstPassDone());
        QCOMPARE(walk.Plan().AnsweringCount(), std::size_t(3));
        // A reply lost on a loaded machine may add an address here; it stays answering.
        QSet<int> silent;
        // The second argument tells whether the address still counts as answering; only those that
        // do not are collected.
        for (const QList<QVariant>& signal : missed)
            if (!signal.at(1).toBool())
                silent << signal.at(0).toInt();
        QCOMPARE(silent, (QSet<int>{4, 5}));
        walk.Stop();
        QVERIFY(!walk.Running());
        // The wait below runs the event loop, so a reading delivered after Stop() would raise this
        // count.
        const qsizetype after = answered.size();
        QTest::qWait(300);
        QCOMPARE(answered.size(), after);
    }

    // A line that is not there is reported and tried again; once it is back
    // the walk goes on.
    void walkWaitsForItsLine()
    {
        PtyPair pty;
        // The process id keeps test runs side by side from sharing one link.
        const QString link = QDir::temp().filePath(QStringLiteral("pv28d4n-bus-view-%1").arg(QCoreApplication::applicationPid()));
        QFile::remove(link);
        busview::BusWalk walk;
        QSignalSpy down(&walk, &busview::BusWalk::LineDown);
        QSignalSpy answered(&walk, &busview::BusWalk::Answered);
        walk.Start({std::nullopt, link}, 9600, {1}, kTestMarginMs);
        QTRY_VERIFY_WITH_TIMEOUT(!down.isEmpty(), kWaitMs);
        QVERIFY(!down.first().at(0).toString().isEmpty());
        QVERIFY(walk.Running());

        SimProcess sim;
        QVERIFY2(sim.startServing({"--address", "1"}), qPrintable(sim.problem()));
        // Creating the link gives the walk its line under the very name it has been trying since
        // Start().
        QVERIFY(QFile::link(sim.ptyPath(), link));
        QTRY_VERIFY_WITH_TIMEOUT(!answered.isEmpty(), kWaitMs);
        QCOMPARE(answered.first().at(0).toInt(), 1);
        walk.Stop();
        QFile::remove(link);
    }
};

QTEST_MAIN(BusViewTest)
#include "tst_bus_view.moc"
