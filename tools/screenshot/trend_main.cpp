// Renders the trend chart window to a PNG file, filled with an hour of
// polls at one a second that move the way a room's air does.
#include <QApplication>
#include <QTest>
#include <QTextStream>
#include <cmath>

#include "app/prepare_application.h"
#include "app/trend_window.h"

namespace {

// The time stamp and the hours are passed apart: the first places the sample on the axis, the
// second drives the waves. At hours 0 each sine is 0, so the samples start at their base values,
// and the first value then swings between 2290 and 2410.
model::MeasuredSample SampleAt(std::int64_t timeMs, double hours)
{
    const auto wave = [hours](double base, double depth, double periodHours) {
        return base + depth * std::sin(2 * M_PI * hours / periodHours);
    };
    model::MeasuredSample sample;
    sample.time = QDateTime::fromMSecsSinceEpoch(timeMs);
    sample.raw = {std::uint16_t(wave(2350, 60, 0.8)), std::uint16_t(wave(5200, 400, 0.5)),
                  std::uint16_t(wave(45, 12, 0.3)), std::uint16_t(wave(620, 180, 0.7)),
                  std::uint16_t(wave(10120, 8, 1.5))};
    return sample;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (QApplication::arguments().size() != 2) {
        QTextStream(stderr) << "usage: pv28d4n-trend-screenshot OUTPUT.png\n";
        return 2;
    }
    app::PrepareApplication(application);
    trend::TrendModel model;
    // A fixed end time, not the current one, keeps the time axis the same from run to run.
    const std::int64_t end = QDateTime(QDate(2026, 12, 15), QTime(11, 0)).toMSecsSinceEpoch();
    constexpr int kSeconds = 3600;
    // Both ends count, so 3601 samples go in, oldest first: i = 0 lies 3,600,000 ms before the end
    // and i = 3600 exactly on it.
    for (int i = 0; i <= kSeconds; ++i)
        model.Add(SampleAt(end - (kSeconds - i) * 1000LL, i / 3600.0));
    app::TrendWindow window(model);
    window.SetSpan(trend::TimeSpan::OneHour);
    window.show();
    window.ModelChanged();
    // qWait keeps the event loop running, so pending timers and paint events are handled before
    // the window is grabbed.
    QTest::qWait(3 * app::TrendWindow::kRedrawIntervalMs);
    if (!window.grab().save(QApplication::arguments().at(1))) {
        QTextStream(stderr) << "cannot write " << QApplication::arguments().at(1) << "\n";
        return 1;
    }
    return 0;
}
