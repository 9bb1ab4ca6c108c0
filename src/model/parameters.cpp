/*
 * Holds the table of calibration parameters and converts between register values and text in both
 * directions, steered by the kind of the row. The two conversions take a row index and answer
 * nothing for one outside the table. The two lookups search the table and return a pointer into it
 * that stays valid for the life of the program, or null.
 */
#include "model/parameters.h"

#include <cmath>

#include "model/value_texts.h"
#include "protocol/numeric_text.h"

namespace model {

namespace {

// A row's position is the index that the conversions use, so index and position must stay equal
// when rows are added or moved. Only row 0 has no write register.
constexpr std::array<ParamRow, kParamCount> kParamTable{{
    {0, "co2_voltage", "二氧化碳参数", "电压值", "", "1.0000", 6, std::nullopt, ParamKind::Scaled},
    {1, "co2_scale", "二氧化碳参数", "缩放系数", "值范围为：0.5000-2.0000", "0.00", 7, 0x0A07, ParamKind::Scaled},
    {2, "co2_offset", "二氧化碳参数", "偏移量", "值-2000-2000，默认为0", "0", 8, 0x0A08, ParamKind::Signed},
    {3, "co2_voltage_low", "二氧化碳参数", "电压低值", "值0-10000，默认为0", "1", 9, 0x0A09, ParamKind::Unsigned},
    {4, "co2_voltage_high", "二氧化碳参数", "电压高值", "值1000-65535，默认为45000", "1", 10, 0x0A0A,
     ParamKind::Unsigned},
    {5, "co2_range_low", "二氧化碳参数", "量程下限", "值0-1000，默认为0", "1", 11, 0x0A0B, ParamKind::Unsigned},
    {6, "co2_range_high", "二氧化碳参数", "量程上限", "值1000-65000，默认为5000", "1", 12, 0x0A0C,
     ParamKind::Unsigned},
    {7, "temperature_offset", "温湿度参数", "温度偏移", "值-2000-2000，默认为0", "0", 13, 0x0A0D, ParamKind::Signed},
    {8, "humidity_offset", "温湿度参数", "湿度偏移", "值-2000-2000，默认为0", "0", 14, 0x0A0E, ParamKind::Signed},
    {9, "light_scale", "光照度参数", "光照量程缩放", "值范围为：0.2000-6.0000", "1", 15, 0x0A0F, ParamKind::Scaled},
    {10, "light_offset", "光照度参数", "光照偏移", "值-2000-2000，默认为0,倍率为10", "0", 16, 0x0A10,
     ParamKind::Signed},
    {11, "pressure_offset", "大气气压参数", "气压偏移", "值-2000-2000，默认为0", "0", 17, 0x0A11, ParamKind::Signed},
}};

constexpr int kScaledFactor = 10000;
constexpr int kSignedLimit = 32768;
constexpr float kEntryLimit = 65535.0f;

bool ValidIndex(int i)
{
    return i >= 0 && i < kParamCount;
}

}  // namespace

const std::array<ParamRow, kParamCount>& ParamTable()
{
    return kParamTable;
}

const ParamRow* ParamByKey(const QString& key)
{
    for (const ParamRow& row : kParamTable)
        if (key == QLatin1String(row.key))
            return &row;
    return nullptr;
}

const ParamRow* ParamByReadRegister(int registerNumber)
{
    for (const ParamRow& row : kParamTable)
        if (registerNumber == row.readRegister)
            return &row;
    return nullptr;
}

std::optional<QString> ParamValueText(int i, std::uint16_t v)
{
    if (!ValidIndex(i))
        return std::nullopt;
    switch (kParamTable[static_cast<std::size_t>(i)].kind) {
    case ParamKind::Scaled:
        // Four decimals match kScaledFactor: 12345 reads 1.2345.
        return FixedPointText(v, 4);
    // 32768 itself stays positive, while 32769 reads -32766 and 65535 reads 0.
    case ParamKind::Signed:
        // 65535, not 65536: the sensor pairs this with the + 65535 of a write.
        return QString::number(v <= kSignedLimit ? int{v} : int{v} - 65535);
    case ParamKind::Unsigned:
        return QString::number(v);
    }
    return std::nullopt;
}

// The order of the steps matters: limit the entry, scale it, wrap a negative, round, then test for
// 16 bits. A scaled 1.5 gives 15000. The write register is not looked at, so a value for the
// read-only row is encoded too.
std::optional<std::uint16_t> EncodeParamValue(int i, const QString& text)
{
    if (!ValidIndex(i))
        return std::nullopt;
    const auto entered = TextNumber(text);
    // Keeps the conversion to float defined; the real bounds are tested in float below.
    if (!entered || std::fabs(*entered) > 2 * kEntryLimit)
        return std::nullopt;
    // Entries are held in single precision on purpose: the rounding of scaled entries depends on it.
    float x = static_cast<float>(*entered);
    // Tests the value as typed, before scaling: 65535 for a scaled row passes here and is refused
    // by the 16-bit test at the end.
    if (x < -kEntryLimit || x > kEntryLimit)
        return std::nullopt;
    if (kParamTable[static_cast<std::size_t>(i)].kind == ParamKind::Scaled)
        x = x * static_cast<float>(kScaledFactor);
    // Applies whatever the kind. In a signed row -100 becomes 65435, which ParamValueText reads
    // back as -100.
    if (x < 0)
        x = x + kEntryLimit;
    // Rounds after the wrap and before the range test, so that test sees the very integer that is
    // cast. An entry of -0.4 has become about 65534.6 and rounds to 65535, which a signed row
    // reads back as 0.
    const double n = protocol::RoundHalfEven(static_cast<double>(x));
    // Only scaled entries beyond +-6.5535 get here without a 16-bit form.
    if (n < 0 || n > 0xFFFF)
        return std::nullopt;
    return static_cast<std::uint16_t>(n);
}

}  // namespace model
