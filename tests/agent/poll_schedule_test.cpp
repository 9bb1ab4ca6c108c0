// The poll schedule of one bus, on a clock the test moves: which sensor goes
// next, fair shares when the line cannot keep up, back-off, unavailable and
// back. And the busy share of the line over its window.
#include <QtTest>

#include <map>

#include "agent/line_busy_ratio.h"
#include "agent/poll_schedule.h"

using agent::PollSchedule;
using namespace std::chrono_literals;

namespace {

const PollSchedule::TimePoint kStart{};

// A line on which every exchange takes `exchange`: the bus polls whenever it
// is free, as the poller does. Returns the sensors in the order polled and
// the time of each poll.
struct Poll {
    std::size_t sensor;
    PollSchedule::TimePoint at;
};

std::vector<Poll> RunLine(PollSchedule& schedule, std::chrono::milliseconds exchange, std::chrono::milliseconds duration,
                          const std::vector<bool>& answers)
{
    std::vector<Poll> polls;
    auto now = kStart;
    while (now < kStart + duration) {
        const auto next = schedule.Next(now);
        if (!next) {
            now = schedule.EarliestDue();
            continue;
        }
        schedule.Started(*next, now);
        polls.push_back({*next, now});
        now += exchange;
        if (answers[*next])
            schedule.Answered(*next);
        else
            schedule.Failed(*next);
    }
    return polls;
}

std::map<std::size_t, int> Counts(const std::vector<Poll>& polls)
{
    std::map<std::size_t, int> counts;
    for (const Poll& poll : polls)
        ++counts[poll.sensor];
    return counts;
}

}  // namespace

class PollScheduleTest : public QObject {
    Q_OBJECT

private slots:
    void pollsEachSensorAtItsInterval()
    {
        PollSchedule schedule({100ms, 250ms}, kStart);
        const auto polls = RunLine(schedule, 20ms, 1000ms, {true, true});
        const auto counts = Counts(polls);
        QCOMPARE(counts.at(0), 10);
        QCOMPARE(counts.at(1), 4);
        // The first one goes first when both are due, at the start.
        QCOMPARE(polls[0].sensor, 0u);
        QVERIFY(polls[1].at == kStart + 20ms);
        // Each is due at its last start plus its interval, so lateness does not add up.
        for (const Poll& poll : polls) {
            if (poll.sensor == 0)
                QVERIFY((poll.at - kStart) % 100ms == 0ms);
        }
    }

    void sharesAnOverloadedLineFairly()
    {
        // Eight sensors asking for a poll every 10 ms on a line that carries one every 30 ms.
        PollSchedule schedule(std::vector<std::chrono::milliseconds>(8, 10ms), kStart);
        const auto polls = RunLine(schedule, 30ms, 24'000ms, std::vector<bool>(8, true));
        const auto counts = Counts(polls);
        QCOMPARE(counts.size(), 8u);
        for (const auto& [sensor, count] : counts)
            QCOMPARE(count, 100);
        // In turn: each sensor once in every eight polls.
        for (std::size_t i = 8; i < polls.size(); ++i)
            QCOMPARE(polls[i].sensor, polls[i - 8].sensor);
    }

    void aSlowSensorKeepsItsRateBesideGreedyOnes()
    {
        PollSchedule schedule({10ms, 10ms, 1000ms}, kStart);
        const auto counts = Counts(RunLine(schedule, 50ms, 10'000ms, {true, true, true}));
        // Late by at most the others' lateness and one exchange each time: at
        // least nine of its ten polls.
        QVERIFY2(counts.at(2) >= 9 && counts.at(2) <= 10, qPrintable(QString::number(counts.at(2))));
        QCOMPARE(counts.at(0) + counts.at(1) + counts.at(2), 200);
        QVERIFY(std::abs(counts.at(0) - counts.at(1)) <= 1);
    }

    void backsOffASensorThatFails()
    {
        PollSchedule schedule({1000ms, 100'000ms}, kStart);
        const std::vector<std::chrono::milliseconds> expected{2000ms, 4000ms, 8000ms, 16'000ms, 32'000ms, 60'000ms, 60'000ms};
        for (const auto period : expected) {
            schedule.Started(0, kStart);
            schedule.Failed(0);
            QCOMPARE(schedule.Period(0), period);
            QVERIFY(schedule.DueAt(0) == kStart + period);
        }
        // A sensor polled less often than the longest back-off keeps its interval.
        schedule.Started(1, kStart);
        schedule.Failed(1);
        QCOMPARE(schedule.Period(1), 100'000ms);
        // The first good reply brings the interval back.
        schedule.Answered(0);
        QCOMPARE(schedule.Period(0), 1000ms);
    }

    void aFailingSensorLeavesTheLineToTheOthers()
    {
        PollSchedule schedule({100ms, 100ms}, kStart);
        const auto counts = Counts(RunLine(schedule, 10ms, 60'000ms, {true, false}));
        QCOMPARE(counts.at(0), 600);
        // 0.1 s, then doubling to a minute: 0 0.2 0.6 1.4 3.0 6.2 12.6 25.4 51.0 s.
        QCOMPARE(counts.at(1), 9);
    }

    void marksASensorUnavailableAndBack()
    {
        PollSchedule schedule({100ms}, kStart);
        QCOMPARE(schedule.State(0), PollSchedule::Availability::Unknown);
        QVERIFY(schedule.Answered(0));
        QCOMPARE(schedule.State(0), PollSchedule::Availability::Available);
        QVERIFY(!schedule.Answered(0));
        for (int failure = 1; failure < PollSchedule::kFailuresUntilUnavailable; ++failure) {
            QVERIFY(!schedule.Failed(0));
            QCOMPARE(schedule.State(0), PollSchedule::Availability::Available);
        }
        QVERIFY(schedule.Failed(0));
        QCOMPARE(schedule.State(0), PollSchedule::Availability::Unavailable);
        QVERIFY(!schedule.Failed(0));
        QVERIFY(schedule.Answered(0));
        QCOMPARE(schedule.State(0), PollSchedule::Availability::Available);
        // A single failure between good replies changes nothing.
        QVERIFY(!schedule.Failed(0));
        QVERIFY(!schedule.Answered(0));
        QCOMPARE(schedule.State(0), PollSchedule::Availability::Available);
    }

    void aLostLineMakesEverySensorUnavailableAndDueWhenBack()
    {
        PollSchedule schedule({100ms, 100ms, 100ms}, kStart);
        schedule.Answered(0);
        for (int failure = 0; failure < PollSchedule::kFailuresUntilUnavailable; ++failure)
            schedule.Failed(2);
        const std::vector<std::size_t> changed = schedule.LineDown();
        QVERIFY(changed == (std::vector<std::size_t>{0, 1}));
        for (std::size_t sensor = 0; sensor < 3; ++sensor)
            QCOMPARE(schedule.State(sensor), PollSchedule::Availability::Unavailable);
        QVERIFY(schedule.LineDown().empty());
        const auto back = kStart + 5000ms;
        schedule.LineUp(back);
        for (std::size_t sensor = 0; sensor < 3; ++sensor) {
            QVERIFY(schedule.DueAt(sensor) == back);
            QCOMPARE(schedule.Period(sensor), 100ms);
        }
        QVERIFY(schedule.Next(back) == std::size_t{0});
    }

    void measuresTheLinesBusyShare()
    {
        agent::LineBusyRatio busy(10'000ms, kStart);
        QCOMPARE(busy.Ratio(kStart), 0.0);
        busy.Begin(kStart);
        busy.End(kStart + 500ms);
        QCOMPARE(busy.Ratio(kStart + 1000ms), 0.5);
        // An exchange under way counts up to now.
        busy.Begin(kStart + 1000ms);
        QCOMPARE(busy.Ratio(kStart + 2000ms), 0.75);
        busy.End(kStart + 2000ms);
        // Past the window only its last ten seconds count: 1.5 s busy, all before 10.5 s.
        QCOMPARE(busy.Ratio(kStart + 10'000ms), 0.15);
        QCOMPARE(busy.Ratio(kStart + 10'500ms), 0.1);
        QCOMPARE(busy.Ratio(kStart + 30'000ms), 0.0);
    }
};

QTEST_GUILESS_MAIN(PollScheduleTest)
#include "poll_schedule_test.moc"
