#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace trend {

struct TrendPoint {
    std::int64_t timeMs;
    double value;
};

// One quantity over time in bounded memory. Points are added in time order;
// when the budget is exceeded, the older half is thinned to the smallest and
// the largest value of every few points, so peaks survive while the recent
// points stay as they came. Older data thus gets coarser the older it is.
class TrendSeries {
public:
    static constexpr std::size_t kDefaultBudget = 8192;

    explicit TrendSeries(std::size_t budget = kDefaultBudget);

    void Add(std::int64_t timeMs, double value);
    void Clear();

    const std::vector<TrendPoint>& Points() const { return points_; }
    std::size_t Budget() const { return budget_; }

    // The points at fromMs or later, thinned the same way to at most
    // maxPoints (at least 2).
    std::vector<TrendPoint> Visible(std::int64_t fromMs, std::size_t maxPoints) const;

private:
    void ThinOlderHalf();

    std::vector<TrendPoint> points_;
    std::size_t budget_;
};

// Appends the smallest and the largest point of [first, last), in time
// order (one point when they are the same).
void AppendMinMax(const TrendPoint* first, const TrendPoint* last, std::vector<TrendPoint>& out);

}  // namespace trend
