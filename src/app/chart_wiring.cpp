#include "app/chart_wiring.h"

#include <QAction>
#include <QMenu>

#include "app/extra_menus.h"

namespace app {

namespace {
const QString kTrendText = QStringLiteral("趋势图");
}  // namespace

ChartWiring::ChartWiring(FrmMain& window, sensor::SensorCommands& sensor, QObject* parent) : QObject(parent)
{
    action_ = AddShortcutAction(window, this, kTrendText, QKeySequence(Qt::CTRL | Qt::Key_T), [this] { ShowTrendChart(); });
    connect(&sensor, &sensor::SensorCommands::SampleTaken, this, &ChartWiring::Add);
}

ChartWiring::~ChartWiring()
{
    delete trendWindow_;
}

TrendWindow& ChartWiring::TrendChart()
{
    if (!trendWindow_)
        trendWindow_ = new TrendWindow(trend_);
    return *trendWindow_;
}

void ChartWiring::ShowTrendChart()
{
    TrendWindow& chart = TrendChart();
    chart.show();
    chart.raise();
    chart.activateWindow();
}

void ChartWiring::FillMenu(const QString& container, QMenu& menu)
{
    if (kValueMenuContainers.contains(container))
        menu.addAction(action_);
}

void ChartWiring::Add(const sensor::MeasuredSample& sample)
{
    trend_.Add(sample);
    if (trendWindow_)
        trendWindow_->ModelChanged();
}

}  // namespace app
