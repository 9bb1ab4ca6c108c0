#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

#include "exchange/panel.h"
#include "exchange/request_engine.h"
#include "exchange/window_state.h"
#include "model/measured_quantities.h"

namespace sensor {

// The window's tests read the record file's numbers by this name.
using model::MeasuredNumberText;

// The shown registers of one reply (0 to 4), with when it came and the two
// counters: what the record file and the trend chart take.
struct MeasuredSample {
    QDateTime time;
    QString pollCount;  // lblCounter's caption
    std::int32_t eventCount = 0;
    std::array<std::optional<std::uint16_t>, model::kShownValueCount> raw;

    bool HasValues() const;
};

// The shown registers of a block walk as a sample, stamped now with the
// window's two counters; nothing when the walk reached none of them.
std::optional<MeasuredSample> SampleOfWalk(const QList<exchange::WalkedRegister>& registers,
                                           const exchange::Panel& panel, const exchange::WindowState& state);

}  // namespace sensor
