#pragma once

#include <QDateTime>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

namespace sensor {

// The five quantities the value panel shows, registers 0 to 4 of the sensor
// model, as numbers for the record file and the trend chart.
constexpr int kMeasuredQuantityCount = 5;

// English column name with its unit: "temperature_c".
QString MeasuredColumn(int registerNumber);
// The panel's name for it without its spacing ("温度"), and its unit ("℃").
QString MeasuredCaption(int registerNumber);
QString MeasuredUnit(int registerNumber);

// The register's value in its unit (2500 -> 25.0 for the temperature);
// empty outside registers 0 to 4.
std::optional<double> MeasuredNumber(int registerNumber, std::uint16_t value);

// The same number as text with a point, whatever the locale, and exactly
// the digits the panel shows ("25.00", "1000").
QString MeasuredNumberText(int registerNumber, std::uint16_t value);

// The measured registers of one reply, with when it came and the two counters.
struct MeasuredSample {
    QDateTime time;
    QString pollCount;  // lblCounter's caption
    std::int32_t eventCount = 0;
    std::array<std::optional<std::uint16_t>, kMeasuredQuantityCount> raw;

    bool HasValues() const;
};

}  // namespace sensor
