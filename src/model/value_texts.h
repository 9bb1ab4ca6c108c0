#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace model {

// Fixed-point text of value / 10^decimals with the user's decimal separator
// and no grouping: (5, 2) -> "0.05", (65535, 4) -> "6.5535".
QString FixedPointText(std::uint32_t value, int decimals);
// The same with the given decimal point.
QString FixedPointText(std::uint32_t value, int decimals, const QString& decimalPoint);

// A number typed by the user: '.' and the user's own decimal separator are
// both accepted, so a value the window showed can be typed back.
std::optional<double> TextNumber(const QString& text);

}  // namespace model
