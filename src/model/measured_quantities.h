#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>

#include "model/register_map.h"

namespace model {

// One measured register: its names, its unit and its one scaling, the value
// being the register times `multiplier` divided by 10^`decimals`.
struct MeasuredValue {
    int registerNumber;
    const char* key;         // English, for CSV and JSON
    const char* caption;     // the window's name label, spaced as it shows it
    const char* name;        // English, as the command line shows it
    const char* unit;        // as the window shows it
    const char* englishUnit; // as English text spells it ("kPa" where the window has "Kpa")
    const char* columnUnit;  // the unit spelt in ASCII for column names
    std::uint32_t multiplier;
    int decimals;
};

const std::array<MeasuredValue, kMeasuredRegisterCount>& MeasuredValues();

// Text shown for a measured register 0..5 with the user's decimal separator;
// empty for any other register.
std::optional<QString> MeasuredValueText(int registerNumber, std::uint16_t value);

// The same digits with a point, whatever the locale ("25.00", "1000"), for
// files and the command line's CSV and JSON.
QString MeasuredNumberText(int registerNumber, std::uint16_t value);

// The register's value in its unit (2500 -> 25.0 for the temperature).
std::optional<double> MeasuredNumber(int registerNumber, std::uint16_t value);

// English column name with its unit: "temperature_c".
QString MeasuredColumn(int registerNumber);
// The panel's name without its spacing ("温度"), and its unit ("℃").
QString MeasuredCaption(int registerNumber);
QString MeasuredUnit(int registerNumber);

}  // namespace model
