/*
 * Collects measured samples in a trend model and shows them in a chart window made on demand. Each
 * SampleTaken signal adds to trend_ whether or not a chart exists, so a chart opened late is
 * created from a model that is already filled. Shortcut and menu share one action; when the
 * factory cannot be loaded, a message box gives the reason and no chart appears.
 */
#include "app/chart_wiring.h"

#include <QAction>
#include <QMenu>

#include "app/extra_menus.h"
#include "app/message_box.h"
#include "app/trend_chart_loader.h"

namespace app {

namespace {
const QString kTrendText = QStringLiteral("趋势图");
const QString kChartUnavailableMessage = QStringLiteral("无法打开趋势图：%1");

void ShowChartMessage(QWidget* parent, const QString& text)
{
    ShowMessageBox(parent, text, {}, exchange::MessageIcon::None);
}
}  // namespace

ChartWiring::ChartWiring(FrmMain& window, sensor::SensorCommands& sensor, QObject* parent)
    : QObject(parent), window_(window)
{
    action_ = AddShortcutAction(window, this, kTrendText, QKeySequence(Qt::CTRL | Qt::Key_T), [this] { ShowTrendChart(); });
    connect(&sensor, &sensor::SensorCommands::SampleTaken, this, &ChartWiring::Add);
}

ChartWiring::~ChartWiring()
{
    delete chartWindow_;
}

app::TrendChart* ChartWiring::TrendChart()
{
    // The QPointer to the window, not chart_, tells whether a chart lives. It turns null when the
    // window is destroyed, and the next call then replaces chart_ with a new one.
    if (chartWindow_)
        return chart_;
    QString problem;
    TrendChartFactory* factory = LoadTrendChartFactory(&problem);
    if (!factory) {
        ShowChartMessage(&window_, kChartUnavailableMessage.arg(problem));
        return nullptr;
    }
    chart_ = factory->Create(trend_, ShowChartMessage);
    chartWindow_ = &chart_->Window();
    return chart_;
}

void ChartWiring::ShowTrendChart()
{
    app::TrendChart* chart = TrendChart();
    if (!chart)
        return;
    QWidget& window = chart->Window();
    window.show();
    window.raise();
    window.activateWindow();
}

void ChartWiring::FillMenu(const QString& container, QMenu& menu)
{
    if (kValueMenuContainers.contains(container))
        menu.addAction(action_);
}

void ChartWiring::Add(const sensor::MeasuredSample& sample)
{
    trend_.Add(sample);
    if (chartWindow_)
        chart_->ModelChanged();
}

}  // namespace app
