#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace cli {

// The value at `fraction` (0.5: the median, 0.99: p99) of the values, by
// the nearest index; 0 when there are none.
inline double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(rank, values.size() - 1)];
}

}  // namespace cli
