#include "sensor/measured_quantities.h"

#include "model/value_texts.h"

namespace sensor {

namespace {

// Units spelt in ASCII for the record file's column names.
constexpr std::array<const char*, kMeasuredQuantityCount> kColumnUnits{"c", "percent_rh", "lux", "ppm", "kpa"};

const model::MeasuredValue* Quantity(int registerNumber)
{
    if (registerNumber < 0 || registerNumber >= kMeasuredQuantityCount)
        return nullptr;
    return &model::MeasuredValues()[static_cast<std::size_t>(registerNumber)];
}

struct Scaling {
    std::uint32_t multiplier;
    int decimals;
};

Scaling ScalingOf(model::MeasuredScale scale)
{
    switch (scale) {
    case model::MeasuredScale::Hundredths:
        return {1, 2};
    case model::MeasuredScale::TimesTen:
        return {10, 0};
    case model::MeasuredScale::Whole:
        break;
    }
    return {1, 0};
}

}  // namespace

QString MeasuredColumn(int registerNumber)
{
    const model::MeasuredValue* quantity = Quantity(registerNumber);
    if (!quantity)
        return {};
    return QStringLiteral("%1_%2").arg(QLatin1String(quantity->key),
                                       QLatin1String(kColumnUnits[static_cast<std::size_t>(registerNumber)]));
}

QString MeasuredCaption(int registerNumber)
{
    const model::MeasuredValue* quantity = Quantity(registerNumber);
    return quantity ? QString::fromUtf8(quantity->caption).remove(u' ') : QString();
}

QString MeasuredUnit(int registerNumber)
{
    const model::MeasuredValue* quantity = Quantity(registerNumber);
    return quantity ? QString::fromUtf8(quantity->unit) : QString();
}

std::optional<double> MeasuredNumber(int registerNumber, std::uint16_t value)
{
    const model::MeasuredValue* quantity = Quantity(registerNumber);
    if (!quantity)
        return std::nullopt;
    const Scaling scaling = ScalingOf(quantity->scale);
    double number = double(value) * scaling.multiplier;
    for (int i = 0; i < scaling.decimals; ++i)
        number /= 10;
    return number;
}

QString MeasuredNumberText(int registerNumber, std::uint16_t value)
{
    const model::MeasuredValue* quantity = Quantity(registerNumber);
    if (!quantity)
        return {};
    const Scaling scaling = ScalingOf(quantity->scale);
    const std::uint32_t scaled = value * scaling.multiplier;
    if (scaling.decimals == 0)
        return QString::number(scaled);
    std::uint32_t divisor = 1;
    for (int i = 0; i < scaling.decimals; ++i)
        divisor *= 10;
    return QStringLiteral("%1.%2").arg(scaled / divisor).arg(scaled % divisor, scaling.decimals, 10, QLatin1Char('0'));
}

bool MeasuredSample::HasValues() const
{
    for (const auto& value : raw)
        if (value)
            return true;
    return false;
}

}  // namespace sensor
