#pragma once

#include <QWidget>
#include <QtPlugin>
#include <functional>

#include "trend/trend_model.h"

namespace app {

// The trend chart window as the main window sees it. The chart and Qt Charts
// under it live in a module of their own (pv28d4n-trend-chart.so), loaded
// the first time the chart is opened: a window that never shows a chart
// never maps Qt Charts and the GL libraries it brings along.
class TrendChart {
public:
    virtual ~TrendChart() = default;

    virtual QWidget& Window() = 0;
    // The model has new samples: a redraw follows soon.
    virtual void ModelChanged() = 0;
    // Points the chart rows hold now.
    virtual qsizetype DrawnPointCount() const = 0;
};

// Shows a message of the chart window (a picture that could not be saved)
// the way the program shows every message.
using ChartMessage = std::function<void(QWidget* parent, const QString& text)>;

// What the chart module offers: a chart window on a model.
class TrendChartFactory {
public:
    virtual ~TrendChartFactory() = default;
    virtual TrendChart* Create(const trend::TrendModel& model, ChartMessage showMessage) = 0;
};

}  // namespace app

#define PV28D4N_TREND_CHART_FACTORY_IID "pv28d4n.TrendChartFactory/1"
Q_DECLARE_INTERFACE(app::TrendChartFactory, PV28D4N_TREND_CHART_FACTORY_IID)
