#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

namespace agent {

// When each sensor of one bus is polled next, and whether it answers. Plain
// bookkeeping on the times it is given, so its decisions can be checked
// without a line.
//
// A sensor is due at the start of its last poll plus its period. The bus
// sends the most overdue sensor's request whenever it is free (ties go to the
// sensor listed first): when the sensors ask for more than the line carries,
// the line runs at its limit and each sensor waits its turn, none starves.
//
// A poll that brings no values (silence after the retries, a damaged reply,
// an exception) is a failure: the period doubles from the interval up to a
// minute, so a dead sensor costs the others little line time. After
// kFailuresUntilUnavailable failures in a row the sensor is unavailable; its
// first good reply makes it available again, at its interval. A single lost
// reply does not make it flap.
class PollSchedule {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    static constexpr int kFailuresUntilUnavailable = 3;
    static constexpr std::chrono::milliseconds kLongestBackOff{60'000};

    enum class Availability { Unknown, Available, Unavailable };

    // Every sensor is due at `start`.
    PollSchedule(const std::vector<std::chrono::milliseconds>& intervals, TimePoint start);

    std::size_t Size() const { return sensors_.size(); }

    // The sensor to poll at `now`: the most overdue one, or none is due yet.
    std::optional<std::size_t> Next(TimePoint now) const;
    // When the next sensor is due.
    TimePoint EarliestDue() const;
    TimePoint DueAt(std::size_t sensor) const;

    void Started(std::size_t sensor, TimePoint now);
    // Each returns whether the sensor's availability changed.
    bool Answered(std::size_t sensor);
    bool Failed(std::size_t sensor);
    // The line is gone: every sensor is unavailable until it answers again.
    // Returns the sensors whose availability changed.
    std::vector<std::size_t> LineDown();
    // The line is back: every sensor is due at `now`, at its interval.
    void LineUp(TimePoint now);

    Availability State(std::size_t sensor) const { return sensors_[sensor].availability; }
    std::chrono::milliseconds Period(std::size_t sensor) const { return sensors_[sensor].period; }

private:
    struct Sensor {
        std::chrono::milliseconds interval;
        std::chrono::milliseconds period;
        TimePoint lastStart;
        TimePoint due;
        int failuresInARow = 0;
        Availability availability = Availability::Unknown;
    };

    std::vector<Sensor> sensors_;
};

}  // namespace agent
