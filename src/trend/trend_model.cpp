/*
 * Spreads each sample over one series per quantity and keeps the newest time, from which the spans
 * are measured back. The start that SpanStartMs returns has the form TrendSeries::Visible takes as
 * its lower bound.
 */
#include "trend/trend_model.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace trend {

namespace {

// The index only sets how often the expression is repeated; the comma drops its value, so each
// element is built with the same budget.
template <std::size_t... I>
std::array<TrendSeries, sizeof...(I)> MakeSeries(std::size_t budget, std::index_sequence<I...>)
{
    return {((void)I, TrendSeries(budget))...};
}

}  // namespace

TrendModel::TrendModel(std::size_t budgetPerSeries)
    : series_(MakeSeries(budgetPerSeries, std::make_index_sequence<model::kShownValueCount>{}))
{
}

void TrendModel::Add(const model::MeasuredSample& sample)
{
    const std::int64_t timeMs = sample.time.toMSecsSinceEpoch();
    for (int i = 0; i < model::kShownValueCount; ++i) {
        const auto& raw = sample.raw[static_cast<std::size_t>(i)];
        // A missing value adds no point, so the series can differ in length.
        if (!raw)
            continue;
        series_[static_cast<std::size_t>(i)].Add(timeMs, *model::MeasuredNumber(i, *raw));
    }
    // An older sample never moves the spans back.
    latestMs_ = std::max(latestMs_, timeMs);
    ++revision_;
}

std::int64_t TrendModel::SpanStartMs(TimeSpan span) const
{
    constexpr std::int64_t kMinuteMs = 60 * 1000;
    switch (span) {
    case TimeSpan::OneMinute:
        return latestMs_ - kMinuteMs;
    case TimeSpan::TenMinutes:
        return latestMs_ - 10 * kMinuteMs;
    case TimeSpan::OneHour:
        return latestMs_ - 60 * kMinuteMs;
    case TimeSpan::All:
        break;
    }
    // The lowest possible time lies before any point, so All cuts nothing off.
    return std::numeric_limits<std::int64_t>::min();
}

std::size_t TrendModel::PointCount() const
{
    std::size_t count = 0;
    for (const TrendSeries& series : series_)
        count += series.Points().size();
    return count;
}

}  // namespace trend
