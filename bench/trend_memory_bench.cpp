// Memory of the trend chart after a day of polling: the real window (offscreen)
// alone first, then the chart window fed 24 hours of samples at 50 ms and
// drawn as it would be along the way.
//
// Usage: pv28d4n-trend-memory-bench [HOURS] (default 24)

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <cstdio>
#include <cstdlib>

#include "app/frm_main.h"
#include "app/prepare_application.h"
#include "app/trend_window.h"

namespace {

constexpr std::int64_t kPollMs = 50;
// Being 64 bits wide, it keeps hours * kHourMs from overflowing: 720 hours are 2,592,000,000 ms,
// more than a 32-bit int holds.
constexpr std::int64_t kHourMs = 3600 * 1000;

// Resident and peak resident memory of this process, in MiB.
double StatusMiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

// Runs the event loop for one redraw interval and 50 ms more, so that a pending redraw gets its
// turn.
void LetTheChartRedraw()
{
    QTest::qWait(app::TrendWindow::kRedrawIntervalMs + 50);
}

// Depends only on its arguments, so the values are the same in each run; only the times move.
model::MeasuredSample SampleAt(std::int64_t timeMs, std::int64_t i)
{
    model::MeasuredSample sample;
    sample.time = QDateTime::fromMSecsSinceEpoch(timeMs);
    // Slow waves with noise, as a day indoors might look.
    const auto wave = [i](int period, int depth) { return std::uint16_t((i * 7919 % 13) + depth * ((i / period) % 2)); };
    // wave() adds 0 to 12 of noise and, in every second stretch of `period` samples, the full
    // depth. At i = 600 the noise is 4, so the fourth value is 400 + 4 + 200 = 604; its stretches
    // last 600 * 50 ms = 30 s.
    sample.raw = {std::uint16_t(2000 + wave(36000, 300)), std::uint16_t(5000 + wave(7200, 900)),
                  std::uint16_t(100 + wave(1800, 50)), std::uint16_t(400 + wave(600, 200)),
                  std::uint16_t(10000 + wave(72000, 30))};
    return sample;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    app::PrepareApplication(application);
    const int hours = argc > 1 ? std::atoi(argv[1]) : 24;
    if (hours < 1 || hours > 24 * 30) {
        std::fprintf(stderr, "usage: pv28d4n-trend-memory-bench [HOURS 1..720]\n");
        return 2;
    }

    app::FrmMain window;
    window.show();
    QTest::qWait(200);
    // Must be read before the model and the chart exist, since the increase printed at the end is
    // measured from here.
    const double windowAloneMiB = StatusMiB("VmRSS:");

    trend::TrendModel model;
    app::TrendWindow chart(model);
    chart.show();
    chart.SetSpan(trend::TimeSpan::All);
    QElapsedTimer elapsed;
    elapsed.start();
    // 24 hours give 86,400,000 / 50 = 1,728,000 samples.
    const std::int64_t samples = hours * kHourMs / kPollMs;
    // Starts that many hours back, so the samples run up to about the present.
    const std::int64_t start = QDateTime::currentMSecsSinceEpoch() - hours * kHourMs;
    std::int64_t feedNs = 0;
    for (std::int64_t i = 0; i < samples; ++i) {
        QElapsedTimer add;
        add.start();
        model.Add(SampleAt(start + i * kPollMs, i));
        chart.ModelChanged();
        // Covers making the sample, adding it and telling the chart, but not the redraw waits
        // below.
        feedNs += add.nsecsElapsed();
        // Draw every simulated ten minutes, in each span in turn.
        if (i % (10 * 60 * 1000 / kPollMs) == 0) {
            // Ten minutes are 12000 samples, so i / 12000 goes up by one at each draw and the
            // remainder runs through 0 to 3. A day makes 144 such draws.
            chart.SetSpan(static_cast<trend::TimeSpan>((i / 12000) % 4));
            LetTheChartRedraw();
        }
    }
    // The loop leaves whichever span came last; the memory and the points drawn are to be read
    // with the whole time shown.
    chart.SetSpan(trend::TimeSpan::All);
    LetTheChartRedraw();
    const double withChartMiB = StatusMiB("VmRSS:");

    std::printf("hours: %d\n", hours);
    std::printf("samples: %lld (every %lld ms)\n", static_cast<long long>(samples), static_cast<long long>(kPollMs));
    std::printf("points_kept: %zu (budget %zu per series)\n", model.PointCount(), trend::TrendSeries::kDefaultBudget);
    std::printf("points_drawn: %lld\n", static_cast<long long>(chart.DrawnPointCount()));
    std::printf("rss_window_alone_mib: %.1f\n", windowAloneMiB);
    std::printf("rss_with_chart_mib: %.1f\n", withChartMiB);
    std::printf("chart_increase_mib: %.1f (goal < 50)\n", withChartMiB - windowAloneMiB);
    // The peak covers the whole life of the process, including the redraws along the way.
    std::printf("peak_rss_mib: %.1f\n", StatusMiB("VmHWM:"));
    std::printf("add_sample_mean_us: %.2f\n", double(feedNs) / double(samples) / 1000.0);
    std::printf("redraws: %d\n", chart.RedrawCount());
    std::printf("wall_s: %.1f\n", double(elapsed.elapsed()) / 1000.0);
    return 0;
}
