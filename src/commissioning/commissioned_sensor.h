#pragma once

#include <QDateTime>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

#include "model/register_map.h"

namespace commissioning {

enum class SensorOutcome {
    Done,    // answers at its new address, nothing answers at the factory address
    Failed,  // did not take its address: still at the factory address, or silent at the new one
};

// One row of the round: a sensor that arrived at the factory address and what
// became of it.
struct CommissionedSensor {
    int sequence = 0;  // 1, 2, ... in the order the sensors arrived
    QString label;     // as the technician gave it
    QString agentName; // the label made a valid agent sensor name; empty for a failed row
    int address = 0;   // the address given (for a failed row: the one it did not take)
    QString port;
    int baud = 0;
    QDateTime time;  // local time the row was completed
    std::optional<std::array<std::uint16_t, model::kShownValueCount>> values;  // raw registers 0..4
    std::optional<std::array<std::uint16_t, model::kParamCount>> parameters;   // raw, as found
    SensorOutcome outcome = SensorOutcome::Done;
    QString failure;  // why a failed row failed, in the user's language

    bool Done() const { return outcome == SensorOutcome::Done; }
};

}  // namespace commissioning
