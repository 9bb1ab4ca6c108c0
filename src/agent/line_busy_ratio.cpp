/*
 * Adds up the time between each Begin and its End that falls within the sliding window; times must
 * not run backwards, as old spans are dropped from the front.
 */
#include "agent/line_busy_ratio.h"

#include <algorithm>

namespace agent {

void LineBusyRatio::Begin(TimePoint now)
{
    open_ = now;
}

void LineBusyRatio::End(TimePoint now)
{
    if (!open_)
        return;
    spans_.push_back({*open_, now});
    open_.reset();
}

double LineBusyRatio::Ratio(TimePoint now)
{
    const TimePoint from = std::max(start_, now - window_);
    while (!spans_.empty() && spans_.front().end <= from)
        spans_.pop_front();
    Clock::duration busy{0};
    // Only the part inside the window counts: if it starts at 15 s, a span from 12 to 18 adds 3.
    for (const Span& span : spans_)
        busy += span.end - std::max(span.begin, from);
    if (open_)
        busy += now - std::max(*open_, from);
    const auto wall = now - from;
    if (wall <= Clock::duration::zero())
        return 0.0;
    return std::clamp(std::chrono::duration<double>(busy) / std::chrono::duration<double>(wall), 0.0, 1.0);
}

}  // namespace agent
