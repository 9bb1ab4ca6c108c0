// The module that holds the trend chart: pv28d4n-trend-chart.so.
#include <QObject>

#include "app/trend_chart.h"
#include "app/trend_window.h"

namespace app {

// The loader's qobject_cast finds the factory through Q_INTERFACES; without that entry the module
// would load but yield no factory.
class TrendChartPlugin : public QObject, public TrendChartFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID PV28D4N_TREND_CHART_FACTORY_IID)
    Q_INTERFACES(app::TrendChartFactory)
public:
    TrendChart* Create(const trend::TrendModel& model, ChartMessage showMessage) override
    {
        // Made without a parent widget, so the caller has to delete it.
        return new TrendWindow(model, std::move(showMessage));
    }
};

}  // namespace app

#include "trend_chart_plugin.moc"
