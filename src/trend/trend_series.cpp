/*
 * Keeps a series within its budget and picks points for drawing, both through AppendMinMax. Add
 * thins the older half as soon as the budget is exceeded, which changes the stored points for
 * good; Visible thins only the copy it returns. Both rely on the points being in time order.
 */
#include "trend/trend_series.h"

#include <algorithm>

namespace trend {

namespace {
// Each thinning turns every group of this many older points into two.
constexpr std::size_t kThinningGroup = 4;
}  // namespace

void AppendMinMax(const TrendPoint* first, const TrendPoint* last, std::vector<TrendPoint>& out)
{
    if (first == last)
        return;
    // For equal values this gives the first smallest and the last largest, so a flat run keeps
    // both its ends; low equals high only for a single point.
    const auto [low, high] =
        std::minmax_element(first, last, [](const TrendPoint& a, const TrendPoint& b) { return a.value < b.value; });
    if (low == high) {
        out.push_back(*low);
        return;
    }
    out.push_back(low < high ? *low : *high);
    out.push_back(low < high ? *high : *low);
}

// The minimum of 8 ensures that the older half holds at least one full group when thinning starts.
TrendSeries::TrendSeries(std::size_t budget) : budget_(std::max<std::size_t>(budget, 2 * kThinningGroup))
{
    // One extra place, as Add appends before it thins.
    points_.reserve(budget_ + 1);
}

void TrendSeries::Add(std::int64_t timeMs, double value)
{
    points_.push_back({timeMs, value});
    if (points_.size() > budget_)
        ThinOlderHalf();
}

void TrendSeries::Clear()
{
    points_.clear();
}

void TrendSeries::ThinOlderHalf()
{
    // Rounded down to whole groups: at 8193 points, 4096 older ones become 2048 and 6145 remain,
    // so the next thinning comes 2048 points later.
    const std::size_t older = points_.size() / 2 / kThinningGroup * kThinningGroup;
    std::vector<TrendPoint> thinned;
    thinned.reserve(older / kThinningGroup * 2);
    for (std::size_t i = 0; i < older; i += kThinningGroup)
        AppendMinMax(points_.data() + i, points_.data() + i + kThinningGroup, thinned);
    // The thinned points are half as many and fit at the front; erase then closes the gap before
    // the recent ones.
    std::copy(thinned.begin(), thinned.end(), points_.begin());
    points_.erase(points_.begin() + static_cast<std::ptrdiff_t>(thinned.size()),
                  points_.begin() + static_cast<std::ptrdiff_t>(older));
}

std::vector<TrendPoint> TrendSeries::Visible(std::int64_t fromMs, std::size_t maxPoints) const
{
    const auto first = std::lower_bound(points_.begin(), points_.end(), fromMs,
                                        [](const TrendPoint& point, std::int64_t time) { return point.timeMs < time; });
    const std::size_t count = static_cast<std::size_t>(points_.end() - first);
    maxPoints = std::max<std::size_t>(maxPoints, 2);
    if (count <= maxPoints)
        return {first, points_.end()};
    // Each group gives at most two points, so an odd maxPoints leaves one unused.
    const std::size_t groups = maxPoints / 2;
    std::vector<TrendPoint> visible;
    visible.reserve(maxPoints);
    const TrendPoint* begin = &*first;
    // Multiplying before dividing spreads the remainder: 10 points in 3 groups split at 0, 3, 6
    // and 10, with none lost.
    for (std::size_t g = 0; g < groups; ++g)
        AppendMinMax(begin + count * g / groups, begin + count * (g + 1) / groups, visible);
    return visible;
}

}  // namespace trend
