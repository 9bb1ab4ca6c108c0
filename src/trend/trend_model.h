#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "model/measured_quantities.h"
#include "model/measured_sample.h"
#include "trend/trend_series.h"

namespace trend {

enum class TimeSpan { OneMinute, TenMinutes, OneHour, All };

// The five measured quantities over time, for the trend chart: one series
// each, fed by every reply that showed measured values.
class TrendModel {
public:
    explicit TrendModel(std::size_t budgetPerSeries = TrendSeries::kDefaultBudget);

    void Add(const model::MeasuredSample& sample);
    // Counts the samples added, so a view knows whether to draw again.
    std::uint64_t Revision() const { return revision_; }

    const TrendSeries& Series(int quantity) const { return series_.at(static_cast<std::size_t>(quantity)); }
    // Newest time in any series; 0 while empty.
    std::int64_t LatestMs() const { return latestMs_; }
    // Start of a span that ends at the newest sample.
    std::int64_t SpanStartMs(TimeSpan span) const;
    std::size_t PointCount() const;

private:
    std::array<TrendSeries, model::kShownValueCount> series_;
    std::int64_t latestMs_ = 0;
    std::uint64_t revision_ = 0;
};

}  // namespace trend
