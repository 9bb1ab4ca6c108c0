#pragma once

#include <QString>
#include <QStringList>

#include "app/trend_chart.h"

namespace app {

inline const QString kTrendChartModuleName = QStringLiteral("pv28d4n-trend-chart.so");

// Where the chart module is looked for, in this order: where it is installed
// beside the program (lib/.../pv28d4n under the program's prefix), then
// Qt's library paths (the program's own folder, as in a build tree, and
// QT_PLUGIN_PATH).
QStringList TrendChartModuleCandidates();

// The chart module's factory, from the first candidate that loads; null when
// none does, with the reasons in `problem`.
TrendChartFactory* LoadTrendChartFactory(QString* problem);

}  // namespace app
