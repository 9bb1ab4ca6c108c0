/*
 * Keeps one table row for each measured register and derives from it the texts, numbers, column
 * names and units for a raw value. The functions that take a register number look its row up
 * through Quantity, whose null for an unknown register becomes an empty result. Texts are scaled
 * in integers and MeasuredNumber in double, both from the same multiplier and decimals.
 */
#include "model/measured_quantities.h"

#include <QCoreApplication>
#include <QLocale>

#include "model/value_texts.h"

namespace model {

namespace {

// The English names and units are the source texts of the command line's translation.
constexpr std::array<MeasuredValue, kMeasuredRegisterCount> kMeasuredValues{{
    {0, "temperature", "温     度", QT_TRANSLATE_NOOP("cli", "Temperature"), "℃", QT_TRANSLATE_NOOP("cli", "℃"), "c", 1, 2},
    {1, "humidity", "湿     度", QT_TRANSLATE_NOOP("cli", "Humidity"), "%Rh", QT_TRANSLATE_NOOP("cli", "%RH"), "percent_rh", 1, 2},
    {2, "illuminance", "光 照 度", QT_TRANSLATE_NOOP("cli", "Illuminance"), "Lux", QT_TRANSLATE_NOOP("cli", "lx"), "lux", 10, 0},
    {3, "co2", "二氧化碳", QT_TRANSLATE_NOOP("cli", "Carbon dioxide"), "ppm", QT_TRANSLATE_NOOP("cli", "ppm"), "ppm", 1, 0},
    {4, "pressure", "大气压力", QT_TRANSLATE_NOOP("cli", "Air pressure"), "Kpa", QT_TRANSLATE_NOOP("cli", "kPa"), "kpa", 1, 2},
    {5, "soil_temperature", "土壤温度", QT_TRANSLATE_NOOP("cli", "Soil temperature"), "℃", QT_TRANSLATE_NOOP("cli", "℃"), "c", 1, 2},
}};

// The register number serves directly as the index, so the rows of kMeasuredValues must stay in
// register order; the registerNumber field of a row is not consulted.
const MeasuredValue* Quantity(int registerNumber)
{
    if (registerNumber < 0 || registerNumber >= kMeasuredRegisterCount)
        return nullptr;
    return &kMeasuredValues[static_cast<std::size_t>(registerNumber)];
}

// Multiplies only, and leaves the division to the placing of the decimal point, so no digit is
// lost: a temperature of 2500 reads 25.00, and an illuminance of 100 becomes 1000 with no point at
// all.
QString ScaledText(const MeasuredValue& quantity, std::uint16_t value, const QString& decimalPoint)
{
    // The product needs more than 16 bits: the largest illuminance is 65535 * 10 = 655350.
    const std::uint32_t scaled = value * quantity.multiplier;
    if (quantity.decimals == 0)
        return QString::number(scaled);
    return FixedPointText(scaled, quantity.decimals, decimalPoint);
}

}  // namespace

const std::array<MeasuredValue, kMeasuredRegisterCount>& MeasuredValues()
{
    return kMeasuredValues;
}

std::optional<QString> MeasuredValueText(int registerNumber, std::uint16_t value)
{
    const MeasuredValue* quantity = Quantity(registerNumber);
    if (!quantity)
        return std::nullopt;
    // The default locale is asked for at each call, so a later change of it shows in the next
    // text.
    return ScaledText(*quantity, value, QLocale().decimalPoint());
}

QString MeasuredNumberText(int registerNumber, std::uint16_t value)
{
    const MeasuredValue* quantity = Quantity(registerNumber);
    return quantity ? ScaledText(*quantity, value, QStringLiteral(".")) : QString();
}

std::optional<double> MeasuredNumber(int registerNumber, std::uint16_t value)
{
    const MeasuredValue* quantity = Quantity(registerNumber);
    if (!quantity)
        return std::nullopt;
    // One division by ten for each decimal: a temperature of 2500 becomes 250, then 25.
    double number = double(value) * quantity->multiplier;
    for (int i = 0; i < quantity->decimals; ++i)
        number /= 10;
    return number;
}

QString MeasuredColumn(int registerNumber)
{
    const MeasuredValue* quantity = Quantity(registerNumber);
    if (!quantity)
        return {};
    // Keys and column units are plain ASCII, so Latin-1 reads them correctly; captions and window
    // units go beyond it and need fromUtf8.
    return QStringLiteral("%1_%2").arg(QLatin1String(quantity->key), QLatin1String(quantity->columnUnit));
}

QString MeasuredCaption(int registerNumber)
{
    const MeasuredValue* quantity = Quantity(registerNumber);
    // Takes out the plain space only; another kind of space in a caption would stay.
    return quantity ? QString::fromUtf8(quantity->caption).remove(u' ') : QString();
}

QString MeasuredUnit(int registerNumber)
{
    const MeasuredValue* quantity = Quantity(registerNumber);
    return quantity ? QString::fromUtf8(quantity->unit) : QString();
}

}  // namespace model
