/*
 * Feeds samples with rising times into one trend model and checks how many points the window
 * draws, how often it redraws and what picture it saves. Every case opens its own window on that
 * shared model, so samples pile up from case to case. Drawing happens later, from the event loop,
 * so the cases poll or wait instead of checking straight after feeding.
 */
#include <QElapsedTimer>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtTest>

#include "app/trend_window.h"

namespace {

constexpr int kWaitMs = 3000;

model::MeasuredSample SampleAt(std::int64_t timeMs, std::uint16_t temperature)
{
    model::MeasuredSample sample;
    sample.time = QDateTime::fromMSecsSinceEpoch(timeMs);
    sample.raw = {temperature, 6000, 100, 400, 10000};
    return sample;
}

}  // namespace

// The chart window against its model: what it draws, when, and its picture.
class TrendWindowTest : public QObject {
    Q_OBJECT
private:
    trend::TrendModel model_;
    // Carries on across cases, so a new sample is always later than those already in the model.
    std::int64_t nextMs_ = 1'800'000'000'000;

    void Feed(app::TrendWindow& window, int count, std::int64_t stepMs = 50)
    {
        for (int i = 0; i < count; ++i, nextMs_ += stepMs) {
            model_.Add(SampleAt(nextMs_, std::uint16_t(2000 + i % 100)));
            window.ModelChanged();
        }
    }

private slots:
    void drawsEachSeriesOfTheModel()
    {
        app::TrendWindow window(model_);
        window.show();
        Feed(window, 20);
        // The expected count comes from the model, not from the 20 samples fed, since the model
        // may already hold others.
        QTRY_COMPARE_WITH_TIMEOUT(window.DrawnPointCount(), qsizetype(5 * model_.Series(0).Points().size()), kWaitMs);
    }

    void spanLimitsWhatIsDrawn()
    {
        app::TrendWindow window(model_);
        window.show();
        window.SetSpan(trend::TimeSpan::All);
        // 100 s of polls every 100 ms, after what the other cases fed long before.
        nextMs_ += 3'600'000;
        Feed(window, 1000, 100);
        const qsizetype all = qsizetype(5 * std::min<std::size_t>(model_.Series(0).Points().size(),
                                                                  app::TrendWindow::kDrawnPointsPerSeries));
        QTRY_COMPARE_WITH_TIMEOUT(window.DrawnPointCount(), all, kWaitMs);
        window.SetSpan(trend::TimeSpan::OneMinute);
        // 60 s at 100 ms a step is 600 steps, and both ends count: 601 points in each of 5 series.
        QTRY_COMPARE_WITH_TIMEOUT(window.DrawnPointCount(), qsizetype(5 * 601), kWaitMs);
        window.SetSpan(trend::TimeSpan::OneHour);
        // The 1000 new samples span 99.9 s; the one-hour gap before them keeps older ones out of
        // this span.
        QTRY_COMPARE_WITH_TIMEOUT(window.DrawnPointCount(), qsizetype(5 * 1000), kWaitMs);
    }

    void redrawsAtMostTenTimesASecond()
    {
        app::TrendWindow window(model_);
        window.show();
        QTest::qWait(200);
        const int before = window.RedrawCount();
        QElapsedTimer elapsed;
        elapsed.start();
        // A sample every 5 ms, far more often than the chart may redraw.
        while (elapsed.elapsed() < 600) {
            Feed(window, 1);
            QTest::qWait(5);
        }
        const int redraws = window.RedrawCount() - before;
        QVERIFY(redraws >= 1);
        // The division drops a part interval; the added one allows a redraw right at the start.
        // With an interval of 100 ms, 600 ms would allow 7.
        QVERIFY2(redraws <= elapsed.elapsed() / app::TrendWindow::kRedrawIntervalMs + 1,
                 qPrintable(QString::number(redraws)));
    }

    void pauseHoldsTheDrawingUntilResumed()
    {
        app::TrendWindow window(model_);
        window.show();
        Feed(window, 5);
        QTRY_VERIFY_WITH_TIMEOUT(window.RedrawCount() > 0, kWaitMs);
        window.SetPaused(true);
        const int drawn = window.RedrawCount();
        Feed(window, 5);
        // Three intervals leave time for a redraw that was already due to show itself.
        QTest::qWait(3 * app::TrendWindow::kRedrawIntervalMs);
        QCOMPARE(window.RedrawCount(), drawn);
        window.SetPaused(false);
        QTRY_VERIFY_WITH_TIMEOUT(window.RedrawCount() > drawn, kWaitMs);
    }

    void savesThePictureAsPng()
    {
        app::TrendWindow window(model_);
        window.show();
        Feed(window, 10);
        QTemporaryDir dir;
        const QString path = dir.filePath("trend.png");
        QCOMPARE(window.SavePicture(path), std::nullopt);
        QCOMPARE(QImageReader(path).format(), QByteArray("png"));
        // The folder "missing" is never created, so the save must return an error.
        QVERIFY(window.SavePicture(dir.filePath("missing/trend.png")).has_value());
    }
};

QTEST_MAIN(TrendWindowTest)
#include "tst_trend_window.moc"
