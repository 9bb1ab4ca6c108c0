#pragma once

#include <QObject>
#include <QPointer>

#include "app/frm_main.h"
#include "app/trend_window.h"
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
    // The trend chart window, made the first time it is asked for.
    TrendWindow& TrendChart();
    void ShowTrendChart();
    void FillMenu(const QString& container, QMenu& menu);

private:
    void Add(const sensor::MeasuredSample& sample);

    trend::TrendModel trend_;
    QPointer<TrendWindow> trendWindow_;
    QAction* action_ = nullptr;
};

}  // namespace app
