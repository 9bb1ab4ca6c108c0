/*
 * Checks that a trend series stays within its point budget without losing what matters in a plot:
 * peaks, time order, and both ends of the recorded span. The series tests feed synthetic polls
 * through Add() and examine Points(), the stored data, or Visible(), the part from a given time
 * thinned to a limit. The last test goes through TrendModel, which spreads one measured sample
 * over a series per quantity.
 */
#include <QtTest>
#include <algorithm>

#include "trend/trend_model.h"
#include "trend/trend_series.h"

namespace {

constexpr std::int64_t kPollMs = 50;
constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;

double MaxValue(const std::vector<trend::TrendPoint>& points)
{
    // The list must not be empty, because the end iterator would be dereferenced; the same holds
    // for MinValue().
    return std::max_element(points.begin(), points.end(), [](auto& a, auto& b) { return a.value < b.value; })->value;
}

double MinValue(const std::vector<trend::TrendPoint>& points)
{
    return std::min_element(points.begin(), points.end(), [](auto& a, auto& b) { return a.value < b.value; })->value;
}

bool InTimeOrder(const std::vector<trend::TrendPoint>& points)
{
    // Equal neighbouring times pass; only a step backwards fails.
    return std::is_sorted(points.begin(), points.end(), [](auto& a, auto& b) { return a.timeMs < b.timeMs; });
}

}  // namespace

class TrendSeriesTest : public QObject {
    Q_OBJECT
private slots:
    void keepsEveryPointWithinItsBudget()
    {
        trend::TrendSeries series(100);
        for (int i = 0; i < 100; ++i)
            series.Add(i, i);
        QCOMPARE(series.Points().size(), std::size_t(100));
        QCOMPARE(series.Points().back().value, 99.0);
    }

    void aSimulatedDayStaysWithinTheBudgetAndKeepsItsPeaks()
    {
        trend::TrendSeries series;
        // 86400000 ms at one poll every 50 ms are 1728000 points.
        const std::int64_t polls = kDayMs / kPollMs;
        for (std::int64_t i = 0; i < polls; ++i) {
            // One spike up early, one down in the middle, a slow wave elsewhere.
            double value = 20 + (i % 1000) / 100.0;
            // The wave stays between 20 and 29.99, so 500 and -40 can only come from these two
            // single polls.
            if (i == 1000)
                value = 500;
            if (i == polls / 2)
                value = -40;
            series.Add(i * kPollMs, value);
            // Checked after every point, so even a brief excess between two reductions would fail.
            QVERIFY(series.Points().size() <= series.Budget());
        }
        const auto& points = series.Points();
        QVERIFY(InTimeOrder(points));
        QCOMPARE(MaxValue(points), 500.0);
        QCOMPARE(MinValue(points), -40.0);
        // The day is still covered from its start to the newest point.
        QVERIFY(points.front().timeMs < kDayMs / 1000);
        QCOMPARE(points.back().timeMs, (polls - 1) * kPollMs);
        // The last minutes come as they were polled.
        const auto lastMinute = series.Visible((polls - 1) * kPollMs - 60000, 100000);
        // Both ends of the minute count: 60000 / 50 + 1 = 1201 points. The limit of 100000 is far
        // higher, so thinning for display cannot explain a missing one.
        QCOMPARE(lastMinute.size(), std::size_t(60000 / kPollMs + 1));
    }

    void visibleThinsToTheLimitKeepingExtremes()
    {
        trend::TrendSeries series(100000);
        // Keeping every 50th point would bring 10000 down to 200 but miss both spikes, as neither
        // 4321 nor 8765 is a multiple of 50.
        for (int i = 0; i < 10000; ++i)
            series.Add(i, i == 4321 ? 99.0 : (i == 8765 ? -99.0 : 0.0));
        const auto all = series.Visible(0, 200);
        QVERIFY(all.size() <= 200);
        QVERIFY(InTimeOrder(all));
        QCOMPARE(MaxValue(all), 99.0);
        QCOMPARE(MinValue(all), -99.0);
        const auto recent = series.Visible(9000, 200);
        QVERIFY(recent.front().timeMs >= 9000);
        // The dip at 8765 lies before the requested start, so it must not show up here.
        QCOMPARE(MinValue(recent), 0.0);
        // The newest point is at 9999, so nothing is left from 20000 on.
        QVERIFY(series.Visible(20000, 200).empty());
    }

    void modelFeedsEachQuantityInItsUnit()
    {
        trend::TrendModel model(64);
        model::MeasuredSample sample;
        sample.time = QDateTime::fromMSecsSinceEpoch(1000000);
        sample.raw = {2500, 6000, 100, 400, std::nullopt};
        model.Add(sample);
        // The raw values 2500 and 6000 are divided by 100, 100 is multiplied by 10, and 400 stays
        // as it is.
        const double expected[] = {25.0, 60.0, 1000.0, 400.0};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(model.Series(i).Points().size(), std::size_t(1));
            QCOMPARE(model.Series(i).Points().front().value, expected[i]);
        }
        // The missing fifth reading adds no point, rather than a zero.
        QVERIFY(model.Series(4).Points().empty());
        QCOMPARE(model.LatestMs(), std::int64_t(1000000));
        // Spans are counted back from the newest sample, not from the clock.
        QCOMPARE(model.SpanStartMs(trend::TimeSpan::OneMinute), std::int64_t(1000000 - 60000));
        QCOMPARE(model.SpanStartMs(trend::TimeSpan::OneHour), std::int64_t(1000000 - 3600000));
        QCOMPARE(model.Revision(), std::uint64_t(1));
    }
};

QTEST_GUILESS_MAIN(TrendSeriesTest)
#include "tst_trend_series.moc"
