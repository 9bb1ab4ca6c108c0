#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>

#include "model/register_map.h"

namespace model {

// How a measured register is shown.
enum class MeasuredScale { Hundredths, TimesTen, Whole };

struct MeasuredValue {
    int registerNumber;
    const char* key;      // English, for CSV and JSON
    const char* caption;  // the window's name label
    const char* unit;
    MeasuredScale scale;
};

const std::array<MeasuredValue, kMeasuredRegisterCount>& MeasuredValues();

// Fixed-point text of value / 10^decimals with the user's decimal separator
// and no grouping: (5, 2) -> "0.05", (65535, 4) -> "6.5535".
QString FixedPointText(std::uint32_t value, int decimals);

// Text shown for a measured register 0..5; empty for any other register.
std::optional<QString> MeasuredValueText(int registerNumber, std::uint16_t value);

// A number typed by the user: '.' and the user's own decimal separator are
// both accepted, so a value the window showed can be typed back.
std::optional<double> TextNumber(const QString& text);

}  // namespace model
