#pragma once

#include <QList>
#include <array>
#include <cstdint>
#include <optional>

#include "model/register_map.h"

namespace commissioning {

// One read at the factory address while the round makes sure one sensor
// answers there, each sent once: a retry would hide the garbled reply that
// gives two sensors away.
enum class CheckRead { Values, Parameters };

struct CheckReply {
    enum class Kind {
        Clean,    // passed every check
        Silent,   // nothing came
        Damaged,  // bad CRC, wrong length or address, an exception: not one sensor's reply
    };
    Kind kind = Kind::Silent;
    QList<std::uint16_t> registers;  // of a clean reply
};

enum class CheckVerdict {
    NeedMore,   // send NextRead()
    OneSensor,  // every read clean and the parameters alike each time
    Collision,  // a damaged reply, or parameters that differ between reads
    Gone,       // the sensor stopped answering
};

// Whether one sensor answers at the factory address: values, parameters,
// values and parameters again, each reply clean and the parameters the same
// both times. Two sensors answering together garble each other's bytes; two
// that take turns show two sets of parameters.
class SensorCheck {
public:
    static constexpr int kReads = 4;

    void Reset();
    CheckRead NextRead() const;
    CheckVerdict Add(const CheckReply& reply);

    // After OneSensor: what the sensor answered.
    const std::array<std::uint16_t, model::kShownValueCount>& Values() const { return values_; }
    const std::array<std::uint16_t, model::kParamCount>& Parameters() const { return parameters_; }

private:
    int done_ = 0;
    std::array<std::uint16_t, model::kShownValueCount> values_{};
    std::array<std::uint16_t, model::kParamCount> parameters_{};
};

}  // namespace commissioning
