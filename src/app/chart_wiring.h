#pragma once

#include <QObject>
#include <QPointer>

#include "app/frm_main.h"
#include "app/trend_chart.h"
#include "sensor/sensor_commands.h"
#include "trend/trend_model.h"

class QAction;
class QMenu;

namespace app {

// The trend chart in the window: every sample the rules take goes into the
// chart's model; Ctrl+T and the value panel's menu show the chart.
class ChartWiring : public QObject {
    Q_OBJECT
public:
    ChartWiring(FrmMain& window, sensor::SensorCommands& sensor, QObject* parent = nullptr);
    ~ChartWiring() override;

    const trend::TrendModel& Trend() const { return trend_; }
    // The trend chart window, made the first time it is asked for; null when
    // the chart module cannot be loaded.
    app::TrendChart* TrendChart();
    void ShowTrendChart();
    void FillMenu(const QString& container, QMenu& menu);

private:
    void Add(const sensor::MeasuredSample& sample);

    FrmMain& window_;
    trend::TrendModel trend_;
    app::TrendChart* chart_ = nullptr;
    QPointer<QWidget> chartWindow_;  // chart_'s window, while it lives
    QAction* action_ = nullptr;
};

}  // namespace app
