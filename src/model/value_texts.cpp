#include "model/value_texts.h"

#include <QLocale>

#include "protocol/numeric_text.h"

namespace model {

namespace {

constexpr std::array<MeasuredValue, kMeasuredRegisterCount> kMeasuredValues{{
    {0, "temperature", "温     度", "℃", MeasuredScale::Hundredths},
    {1, "humidity", "湿     度", "%Rh", MeasuredScale::Hundredths},
    {2, "illuminance", "光 照 度", "Lux", MeasuredScale::TimesTen},
    {3, "co2", "二氧化碳", "ppm", MeasuredScale::Whole},
    {4, "pressure", "大气压力", "Kpa", MeasuredScale::Hundredths},
    {5, "soil_temperature", "土壤温度", "℃", MeasuredScale::Hundredths},
}};

char LocaleDecimalPoint()
{
    const QString point = QLocale().decimalPoint();
    return point.size() == 1 && point.at(0).unicode() < 128 ? point.at(0).toLatin1() : '.';
}

}  // namespace

const std::array<MeasuredValue, kMeasuredRegisterCount>& MeasuredValues()
{
    return kMeasuredValues;
}

QString FixedPointText(std::uint32_t value, int decimals)
{
    std::uint32_t scale = 1;
    for (int i = 0; i < decimals; ++i)
        scale *= 10;
    // Integer arithmetic keeps the digits exact; a double division could end in ...4999.
    const QString fraction = QStringLiteral("%1").arg(value % scale, decimals, 10, QLatin1Char('0'));
    return QString::number(value / scale) + QLocale().decimalPoint() + fraction;
}

std::optional<QString> MeasuredValueText(int registerNumber, std::uint16_t value)
{
    if (registerNumber < 0 || registerNumber >= kMeasuredRegisterCount)
        return std::nullopt;
    switch (kMeasuredValues[static_cast<std::size_t>(registerNumber)].scale) {
    case MeasuredScale::Hundredths:
        return FixedPointText(value, 2);
    case MeasuredScale::TimesTen:
        return QString::number(value * 10);
    case MeasuredScale::Whole:
        return QString::number(value);
    }
    return std::nullopt;
}

std::optional<double> TextNumber(const QString& text)
{
    return protocol::ParseNumber(text.toStdString(), LocaleDecimalPoint());
}

}  // namespace model
