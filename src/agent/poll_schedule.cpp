/*
 * Turns poll starts and outcomes into due times, one entry per sensor, addressed by its index in
 * the constructor's list. A caller takes an index from Next, reports Started as the poll begins,
 * then Answered or Failed, which recompute the due time from the start that Started stored.
 * LineDown and LineUp act on the whole list. Nothing here locks or reads a clock.
 */
#include "agent/poll_schedule.h"

#include <algorithm>

namespace agent {

PollSchedule::PollSchedule(const std::vector<std::chrono::milliseconds>& intervals, TimePoint start)
{
    for (const auto interval : intervals)
        sensors_.push_back({interval, interval, start, start});
}

std::optional<std::size_t> PollSchedule::Next(TimePoint now) const
{
    std::optional<std::size_t> next;
    for (std::size_t i = 0; i < sensors_.size(); ++i) {
        if (sensors_[i].due <= now && (!next || sensors_[i].due < sensors_[*next].due))
            next = i;
    }
    return next;
}

PollSchedule::TimePoint PollSchedule::EarliestDue() const
{
    // With no sensors the result stays TimePoint::max(), so adding a duration to it would
    // overflow.
    TimePoint earliest = TimePoint::max();
    for (const Sensor& sensor : sensors_)
        earliest = std::min(earliest, sensor.due);
    return earliest;
}

PollSchedule::TimePoint PollSchedule::DueAt(std::size_t sensor) const
{
    return sensors_[sensor].due;
}

void PollSchedule::Started(std::size_t sensor, TimePoint now)
{
    Sensor& polled = sensors_[sensor];
    polled.lastStart = now;
    polled.due = now + polled.period;
}

bool PollSchedule::Answered(std::size_t sensor)
{
    Sensor& polled = sensors_[sensor];
    polled.failuresInARow = 0;
    polled.period = polled.interval;
    polled.due = polled.lastStart + polled.period;
    const bool changed = polled.availability != Availability::Available;
    polled.availability = Availability::Available;
    return changed;
}

bool PollSchedule::Failed(std::size_t sensor)
{
    Sensor& polled = sensors_[sensor];
    ++polled.failuresInARow;
    // A sensor polled less often than once a minute keeps its own interval.
    const auto longest = std::max(polled.interval, kLongestBackOff);
    // With an interval of 10 s, failures in a row give 20, 40, then 60 s; an interval of 90 s
    // stays at 90.
    polled.period = std::min(polled.period * 2, longest);
    polled.due = polled.lastStart + polled.period;
    if (polled.failuresInARow < kFailuresUntilUnavailable || polled.availability == Availability::Unavailable)
        return false;
    polled.availability = Availability::Unavailable;
    return true;
}

std::vector<std::size_t> PollSchedule::LineDown()
{
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < sensors_.size(); ++i) {
        // A sensor still Unknown counts as changed too.
        if (sensors_[i].availability != Availability::Unavailable)
            changed.push_back(i);
        sensors_[i].availability = Availability::Unavailable;
    }
    return changed;
}

void PollSchedule::LineUp(TimePoint now)
{
    for (Sensor& sensor : sensors_) {
        // Availability is left alone, so the first Answered after LineDown still reports a change.
        sensor.failuresInARow = 0;
        sensor.period = sensor.interval;
        sensor.lastStart = now;
        sensor.due = now;
    }
}

}  // namespace agent
