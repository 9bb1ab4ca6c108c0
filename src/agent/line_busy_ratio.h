#pragma once

#include <chrono>
#include <deque>
#include <optional>

namespace agent {

// The share of the last `window` a bus's line spent on exchanges: from a
// request's hand-over to the master until its result, silences and waits for
// replies included, as no other request can use the line meanwhile.
class LineBusyRatio {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    LineBusyRatio(std::chrono::milliseconds window, TimePoint start) : window_(window), start_(start) {}

    void Begin(TimePoint now);
    void End(TimePoint now);
    // 0 to 1; over the time since the start while that is shorter than the window.
    double Ratio(TimePoint now);

private:
    struct Span {
        TimePoint begin;
        TimePoint end;
    };

    std::chrono::milliseconds window_;
    TimePoint start_;
    std::deque<Span> spans_;
    std::optional<TimePoint> open_;
};

}  // namespace agent
