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
#include "model/measured_sample.h"

namespace sensor {

// The window's tests read the record file's numbers by this name.
using model::MeasuredNumberText;

// A sample's pollCount is lblCounter's caption.
using model::MeasuredSample;

// The shown registers of a block walk as a sample, stamped now with the
// window's two counters; nothing when the walk reached none of them.
std::optional<MeasuredSample> SampleOfWalk(const QList<exchange::WalkedRegister>& registers,
                                           const exchange::Panel& panel, const exchange::WindowState& state);

}  // namespace sensor
