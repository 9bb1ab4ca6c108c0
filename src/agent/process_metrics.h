#pragma once

#include <prometheus/collectable.h>
#include <prometheus/metric_family.h>

#include <vector>

namespace agent {

// The usual process_* metrics of this process, read from /proc at each
// scrape: CPU time, resident and virtual memory, start time, open and
// allowed file descriptors.
class ProcessMetrics : public prometheus::Collectable {
public:
    std::vector<prometheus::MetricFamily> Collect() const override;
};

}  // namespace agent
