/*
 * Builds an ordered list of paths and takes the first module there that offers a
 * TrendChartFactory. A file that fails to load adds its reason and the search goes on to the next
 * path.
 */
#include "app/trend_chart_loader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPluginLoader>

namespace app {

QStringList TrendChartModuleCandidates()
{
    const QString programFolder = QCoreApplication::applicationDirPath();
    QStringList candidates{QDir(programFolder).filePath(QStringLiteral(PV28D4N_INSTALLED_MODULE_FOLDER "/") +
                                                        kTrendChartModuleName)};
    for (const QString& folder : QCoreApplication::libraryPaths())
        candidates << QDir(folder).filePath(kTrendChartModuleName);
    // The first of two equal paths is kept, so the order of preference stands.
    candidates.removeDuplicates();
    return candidates;
}

TrendChartFactory* LoadTrendChartFactory(QString* problem)
{
#ifdef Q_OS_WIN
    // Qt Charts, which draws it, is not built for Windows.
    if (problem)
        *problem = QStringLiteral("Windows 版没有趋势图");
    return nullptr;
#else
    QStringList reasons;
    for (const QString& candidate : TrendChartModuleCandidates()) {
        // A path without a file adds no reason, so empty reasons at the end mean that no candidate
        // exists.
        if (!QFileInfo::exists(candidate))
            continue;
        // The module stays loaded once loaded; a second loader gets its instance.
        QPluginLoader loader(candidate);
        if (auto* factory = qobject_cast<TrendChartFactory*>(loader.instance()))
            return factory;
        reasons << loader.errorString();
    }
    if (problem)
        *problem = reasons.isEmpty() ? QStringLiteral("找不到 %1").arg(kTrendChartModuleName) : reasons.join("; ");
    return nullptr;
#endif
}

}  // namespace app
