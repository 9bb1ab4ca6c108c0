#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>

#include "model/register_map.h"

namespace model {

// Scaled: the register holds the value times 10000. Signed: the sensor's own
// encoding, v above 32768 meaning v - 65535. Unsigned: 0..65535 as it is.
enum class ParamKind { Scaled, Signed, Unsigned };

struct ParamRow {
    int index;
    const char* key;        // English, for the command line, CSV and JSON
    const char* group;      // caption of the frame that holds the row
    const char* caption;
    const char* hint;       // empty: no hint under the box
    const char* startText;  // placeholder until the first read
    std::uint16_t readRegister;
    std::optional<std::uint16_t> writeRegister;  // none: read-only
    ParamKind kind;
};

const std::array<ParamRow, kParamCount>& ParamTable();

// The parameter with this key, or nothing.
const ParamRow* ParamByKey(const QString& key);

// The parameter read from this register, or nothing.
const ParamRow* ParamByReadRegister(int registerNumber);

// Text of parameter i for the register value v; empty for an unknown i.
std::optional<QString> ParamValueText(int i, std::uint16_t v);

// The 16-bit value a write sends for the text entered for parameter i, or
// nothing when the text is refused (not a number, outside -65535..65535 as
// entered, or a scaled value without a 16-bit form).
std::optional<std::uint16_t> EncodeParamValue(int i, const QString& text);

}  // namespace model
