/*
 * Turns the registers of one walked reply into a time-stamped sample, or into nothing when none of
 * them is a shown value.
 */
#include "sensor/measured_quantities.h"

namespace sensor {

std::optional<MeasuredSample> SampleOfWalk(const QList<exchange::WalkedRegister>& registers,
                                           const exchange::Panel& panel, const exchange::WindowState& state)
{
    MeasuredSample sample;
    // Other register numbers are skipped, which keeps the index in range; if a number occurs
    // twice, the later value stays.
    for (const exchange::WalkedRegister& walked : registers)
        if (walked.number >= 0 && walked.number < model::kShownValueCount)
            sample.raw[static_cast<std::size_t>(walked.number)] = walked.value;
    if (!sample.HasValues())
        return std::nullopt;
    sample.time = QDateTime::currentDateTime();
    sample.pollCount = panel.Text(exchange::control::PollCounter);
    sample.eventCount = state.RxEventCount;
    return sample;
}

}  // namespace sensor
