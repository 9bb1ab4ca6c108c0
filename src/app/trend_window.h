#pragma once

#include <QList>
#include <QTimer>
#include <QWidget>

#include "app/trend_chart.h"
#include "trend/trend_model.h"

class QChart;
class QDateTimeAxis;
class QLineSeries;
class QPushButton;
class QValueAxis;

namespace app {

inline const QString kTrendWindowTitle = QStringLiteral("趋势图");
inline const QString kPictureSaveFailedMessage = QStringLiteral("图片保存失败：%1");

// The trend chart: one chart row per measured quantity against time, drawn
// from the model at most ten times a second, and only while shown and not
// paused. The model keeps collecting either way.
class TrendWindow : public QWidget, public TrendChart {
    Q_OBJECT
public:
    static constexpr int kRedrawIntervalMs = 100;
    // Points handed to each chart row per redraw; more cannot be told apart.
    static constexpr std::size_t kDrawnPointsPerSeries = 1200;

    // Without `showMessage` a picture that cannot be saved is not reported.
    explicit TrendWindow(const trend::TrendModel& model, ChartMessage showMessage = {}, QWidget* parent = nullptr);

    QWidget& Window() override { return *this; }
    // The model has new samples: a redraw follows within kRedrawIntervalMs.
    void ModelChanged() override;

    void SetSpan(trend::TimeSpan span);
    trend::TimeSpan Span() const { return span_; }
    void SetPaused(bool paused);
    bool Paused() const { return paused_; }
    // Renders the charts into a PNG file; the reason when it cannot be written.
    std::optional<QString> SavePicture(const QString& path);
    // Redraws counted since the window was made, for tests and benchmarks.
    int RedrawCount() const { return redraws_; }
    qsizetype DrawnPointCount() const override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct ChartRow {
        QChart* chart;
        QLineSeries* series;
        QDateTimeAxis* timeAxis;
        QValueAxis* valueAxis;
    };

    QWidget* CreateButtons();
    QWidget* CreateCharts();
    void ScheduleRedraw();
    void Redraw();
    void DrawRow(ChartRow& row, const trend::TrendSeries& series, std::int64_t fromMs);
    void ChoosePictureFile();

    const trend::TrendModel& model_;
    ChartMessage showMessage_;
    QList<ChartRow> rows_;
    QWidget* chartArea_ = nullptr;
    QList<QPushButton*> spanButtons_;  // in the order of kSpanButtons
    QPushButton* pauseButton_ = nullptr;
    QTimer redrawTimer_;
    trend::TimeSpan span_ = trend::TimeSpan::TenMinutes;
    bool paused_ = false;
    std::uint64_t drawnRevision_ = 0;
    bool drawnOnce_ = false;
    int redraws_ = 0;
};

}  // namespace app
