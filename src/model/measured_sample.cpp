/*
 * Carries a reading over into a sample, whose registers may each be absent; SampleOf fills them
 * all and leaves eventCount at 0.
 */
#include "model/measured_sample.h"

namespace model {

bool MeasuredSample::HasValues() const
{
    // Tests for presence, not for the number: a register holding 0 counts as a value.
    for (const auto& value : raw)
        if (value)
            return true;
    return false;
}

MeasuredSample SampleOf(const Reading& reading, const QString& pollCount)
{
    MeasuredSample sample;
    sample.time = reading.time;
    sample.pollCount = pollCount;
    for (std::size_t i = 0; i < reading.registers.size(); ++i)
        sample.raw[i] = reading.registers[i];
    return sample;
}

}  // namespace model
