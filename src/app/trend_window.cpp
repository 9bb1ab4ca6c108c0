/*
 * Shows the model's series as a column of charts and limits how often they are drawn. New samples,
 * a new span, showing the window and resuming all go through ScheduleRedraw, which starts a
 * single-shot timer; its timeout runs Redraw, which does nothing if the model's revision is the
 * one already drawn. Clearing drawnOnce_ forces a draw of an unchanged model. Row i shows series i
 * of the model, so the rows must be made in the model's order.
 */
#include "app/trend_window.h"

#include <QButtonGroup>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLineSeries>
#include <QPushButton>
#include <QStandardPaths>
#include <QValueAxis>
#include <QVBoxLayout>
#include <algorithm>

namespace app {

namespace {

struct SpanButton {
    const char* caption;
    trend::TimeSpan span;
};

// SetSpan pairs button i with entry i, so CreateButtons has to add one button for each entry, in
// this order.
constexpr SpanButton kSpanButtons[] = {
    {"1 分钟", trend::TimeSpan::OneMinute},
    {"10 分钟", trend::TimeSpan::TenMinutes},
    {"1 小时", trend::TimeSpan::OneHour},
    {"全部", trend::TimeSpan::All},
};

const QString kPauseCaption = QStringLiteral("暂停");
const QString kResumeCaption = QStringLiteral("继续");

QString TimeFormatFor(trend::TimeSpan span)
{
    // Seven ticks over a full ten minutes lie 100 seconds apart, which labels without seconds
    // could not show properly.
    return span == trend::TimeSpan::OneMinute || span == trend::TimeSpan::TenMinutes ? QStringLiteral("HH:mm:ss")
                                                                                     : QStringLiteral("MM-dd HH:mm");
}

}  // namespace

TrendWindow::TrendWindow(const trend::TrendModel& model, ChartMessage showMessage, QWidget* parent)
    : QWidget(parent, Qt::Window), model_(model), showMessage_(std::move(showMessage))
{
    setObjectName(QStringLiteral("trendWindow"));
    setWindowTitle(kTrendWindowTitle);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(CreateButtons());
    layout->addWidget(CreateCharts(), 1);
    resize(900, 900);
    redrawTimer_.setSingleShot(true);
    redrawTimer_.setInterval(kRedrawIntervalMs);
    connect(&redrawTimer_, &QTimer::timeout, this, &TrendWindow::Redraw);
}

QWidget* TrendWindow::CreateButtons()
{
    auto* bar = new QWidget(this);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);
    // The group is exclusive by default, so a click on the checked button does not uncheck it.
    auto* spans = new QButtonGroup(bar);
    for (const SpanButton& entry : kSpanButtons) {
        auto* button = new QPushButton(QString::fromUtf8(entry.caption), bar);
        button->setCheckable(true);
        button->setChecked(entry.span == span_);
        spans->addButton(button);
        spanButtons_.append(button);
        layout->addWidget(button);
        connect(button, &QPushButton::clicked, this, [this, span = entry.span] { SetSpan(span); });
    }
    layout->addStretch(1);
    pauseButton_ = new QPushButton(kPauseCaption, bar);
    connect(pauseButton_, &QPushButton::clicked, this, [this] { SetPaused(!paused_); });
    layout->addWidget(pauseButton_);
    auto* saveButton = new QPushButton(QStringLiteral("保存图片"), bar);
    connect(saveButton, &QPushButton::clicked, this, &TrendWindow::ChoosePictureFile);
    layout->addWidget(saveButton);
    return bar;
}

QWidget* TrendWindow::CreateCharts()
{
    chartArea_ = new QWidget(this);
    auto* layout = new QVBoxLayout(chartArea_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < model::kShownValueCount; ++i) {
        const QString unit = model::MeasuredUnit(i);
        auto* chart = new QChart;
        chart->setTitle(QStringLiteral("%1 (%2)").arg(model::MeasuredCaption(i), unit));
        chart->legend()->hide();
        chart->setMargins(QMargins(4, 0, 4, 0));
        auto* series = new QLineSeries;
        chart->addSeries(series);
        auto* timeAxis = new QDateTimeAxis;
        timeAxis->setFormat(TimeFormatFor(span_));
        timeAxis->setTickCount(7);
        // An axis has to be in the chart before a series can attach to it.
        chart->addAxis(timeAxis, Qt::AlignBottom);
        series->attachAxis(timeAxis);
        auto* valueAxis = new QValueAxis;
        valueAxis->setTitleText(unit);
        chart->addAxis(valueAxis, Qt::AlignLeft);
        series->attachAxis(valueAxis);
        // The view takes over the chart, which owns its series and axes, so the pointers kept in
        // rows_ are good for as long as the view lives.
        auto* view = new QChartView(chart, chartArea_);
        view->setRenderHint(QPainter::Antialiasing, false);
        layout->addWidget(view);
        rows_.append({chart, series, timeAxis, valueAxis});
    }
    return chartArea_;
}

void TrendWindow::ModelChanged()
{
    ScheduleRedraw();
}

void TrendWindow::ScheduleRedraw()
{
    // Samples that come while the timer runs share the redraw already due; restarting it would let
    // a steady stream put the redraw off without end. What is skipped while hidden or paused is
    // caught up by showEvent and SetPaused.
    if (paused_ || !isVisible() || redrawTimer_.isActive())
        return;
    redrawTimer_.start();
}

void TrendWindow::SetSpan(trend::TimeSpan span)
{
    span_ = span;
    for (qsizetype i = 0; i < spanButtons_.size(); ++i)
        spanButtons_[i]->setChecked(kSpanButtons[i].span == span);
    for (ChartRow& row : rows_)
        row.timeAxis->setFormat(TimeFormatFor(span));
    // The model's revision may not have changed, and Redraw would then skip the new span. If
    // paused, the flag stays cleared until the redraw after resuming.
    drawnOnce_ = false;
    ScheduleRedraw();
}

void TrendWindow::SetPaused(bool paused)
{
    paused_ = paused;
    pauseButton_->setText(paused ? kResumeCaption : kPauseCaption);
    if (paused)
        redrawTimer_.stop();
    else
        ScheduleRedraw();
}

void TrendWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Qt marks the widget visible before it sends this event, so the visibility check in
    // ScheduleRedraw passes.
    drawnOnce_ = false;
    ScheduleRedraw();
}

void TrendWindow::Redraw()
{
    if (paused_ || (drawnOnce_ && drawnRevision_ == model_.Revision()))
        return;
    const std::int64_t fromMs = model_.SpanStartMs(span_);
    for (int i = 0; i < rows_.size(); ++i)
        DrawRow(rows_[i], model_.Series(i), fromMs);
    drawnRevision_ = model_.Revision();
    drawnOnce_ = true;
    ++redraws_;
}

void TrendWindow::DrawRow(ChartRow& row, const trend::TrendSeries& series, std::int64_t fromMs)
{
    const std::vector<trend::TrendPoint> visible = series.Visible(fromMs, kDrawnPointsPerSeries);
    QList<QPointF> points;
    points.reserve(static_cast<qsizetype>(visible.size()));
    double low = 0;
    double high = 0;
    for (const trend::TrendPoint& point : visible) {
        // The first point sets both bounds. Starting from 0 would stretch the axis down to zero
        // for values between 20 and 30.
        if (points.isEmpty())
            low = high = point.value;
        low = std::min(low, point.value);
        high = std::max(high, point.value);
        points.append(QPointF(double(point.timeMs), point.value));
    }
    // Done for an empty result too, which clears the old line; the axes then keep their last
    // range.
    row.series->replace(points);
    if (points.isEmpty())
        return;
    // Values from 20 to 30 get 0.5 on each side. A flat line at 100 gets 5 and one at 0 gets 1, so
    // the axis range is not empty.
    const double margin = high > low ? (high - low) * 0.05 : std::max(1.0, std::abs(high) * 0.05);
    row.valueAxis->setRange(low - margin, high + margin);
    // When the data begins later than the span, the axis begins at the first point instead of
    // showing an empty stretch.
    const std::int64_t first = std::max(fromMs, visible.front().timeMs);
    // At least one second after the start, so that a single point still gives the axis a width.
    const std::int64_t last = std::max(visible.back().timeMs, first + 1000);
    row.timeAxis->setRange(QDateTime::fromMSecsSinceEpoch(first), QDateTime::fromMSecsSinceEpoch(last));
}

qsizetype TrendWindow::DrawnPointCount() const
{
    // Counts what the last redraw put into the series, which can lag behind the model.
    qsizetype count = 0;
    for (const ChartRow& row : rows_)
        count += row.series->count();
    return count;
}

std::optional<QString> TrendWindow::SavePicture(const QString& path)
{
    // Only the chart area is rendered, without the buttons, and it shows the last redraw: samples
    // still waiting for the timer are not in the picture.
    const QImage picture = chartArea_->grab().toImage();
    if (picture.isNull())
        return tr("没有可保存的图像");
    if (!picture.save(path, "PNG"))
        return tr("无法写入 %1").arg(path);
    return std::nullopt;
}

void TrendWindow::ChoosePictureFile()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    const QString suggested =
        folder + QStringLiteral("/pv28d4n-trend-%1.png").arg(QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss"));
    const QString path =
        QFileDialog::getSaveFileName(this, QStringLiteral("保存图片"), suggested, QStringLiteral("PNG (*.png)"));
    // An empty path means that the dialog was cancelled.
    if (path.isEmpty())
        return;
    const auto problem = SavePicture(path);
    // Calling an empty std::function would throw, hence the check.
    if (problem && showMessage_)
        showMessage_(this, kPictureSaveFailedMessage.arg(*problem));
}

}  // namespace app
