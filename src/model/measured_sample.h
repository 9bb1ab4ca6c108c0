#pragma once

#include <QDateTime>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

#include "model/register_map.h"

namespace model {

// One poll's measured registers 0 to 4, raw, and when they came.
struct Reading {
    std::array<std::uint16_t, kShownValueCount> registers{};
    QDateTime time;
};

// The shown registers of one reply (0 to 4), with when it came and the two
// counters: what the record file and the trend chart take. A register the
// reply did not carry is empty.
struct MeasuredSample {
    QDateTime time;
    QString pollCount;  // the window's poll counter as it shows it
    std::int32_t eventCount = 0;
    std::array<std::optional<std::uint16_t>, kShownValueCount> raw;

    bool HasValues() const;
};

// A reading as a sample, with the poll counter to show beside it.
MeasuredSample SampleOf(const Reading& reading, const QString& pollCount);

}  // namespace model
