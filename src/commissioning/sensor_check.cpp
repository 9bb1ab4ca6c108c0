/*
 * Judges four alternating reads one reply at a time. done_ counts the accepted replies and so also
 * picks the next read; a collision or silence leaves it as it is, so the caller must call Reset()
 * before a new run.
 */
#include "commissioning/sensor_check.h"

#include <algorithm>

namespace commissioning {

void SensorCheck::Reset()
{
    done_ = 0;
}

CheckRead SensorCheck::NextRead() const
{
    return done_ % 2 == 0 ? CheckRead::Values : CheckRead::Parameters;
}

CheckVerdict SensorCheck::Add(const CheckReply& reply)
{
    if (reply.kind == CheckReply::Kind::Damaged)
        return CheckVerdict::Collision;
    if (reply.kind == CheckReply::Kind::Silent)
        return CheckVerdict::Gone;
    const CheckRead read = NextRead();
    const qsizetype wanted = read == CheckRead::Values ? model::kShownValueCount : model::kParamCount;
    if (reply.registers.size() < wanted)
        return CheckVerdict::Collision;
    if (read == CheckRead::Values) {
        // The third reply overwrites the first, so Values() gives the later reading, while
        // Parameters() keeps the first set.
        std::copy_n(reply.registers.begin(), model::kShownValueCount, values_.begin());
    } else if (done_ < 2) {
        std::copy_n(reply.registers.begin(), model::kParamCount, parameters_.begin());
    } else if (!std::equal(parameters_.begin(), parameters_.end(), reply.registers.begin())) {
        return CheckVerdict::Collision;
    }
    ++done_;
    return done_ < kReads ? CheckVerdict::NeedMore : CheckVerdict::OneSensor;
}

}  // namespace commissioning
