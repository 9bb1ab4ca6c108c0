#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <array>
#include <cstdint>

#include "model/measured_sample.h"
#include "model/register_map.h"

namespace agent {

// Registers 0..4 as one poll read them: temperature, humidity, illuminance,
// CO2 and pressure, raw.
constexpr int kPublishedValueCount = model::kShownValueCount;

using SensorReading = model::Reading;

// The key of value i (0..4) in the state payload, as in the CLI's CSV.
QString ValueKey(int index);

// Value i as the window shows it, with '.' as the decimal point whatever the
// locale: "25.04", "1000".
QString ValueText(const SensorReading& reading, int index);
// Value i in the unit the window shows it in: 100.05 for the pressure.
double ValueNumber(const SensorReading& reading, int index);

// {"temperature": 25.04, ..., "pressure": 100.00, "time": "2026-12-15T10:37:24.566+01:00"}
QByteArray SensorStateJson(const SensorReading& reading);

}  // namespace agent
