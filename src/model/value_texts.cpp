/*
 * Turns scaled integers into decimal text with the user's separator and reads such text back as a
 * number.
 */
#include "model/value_texts.h"

#include <QLocale>

#include "protocol/numeric_text.h"

namespace model {

namespace {

char LocaleDecimalPoint()
{
    const QString point = QLocale().decimalPoint();
    // The parser takes a single char, so a separator that is longer or not ASCII falls back to
    // '.'.
    return point.size() == 1 && point.at(0).unicode() < 128 ? point.at(0).toLatin1() : '.';
}

}  // namespace

QString FixedPointText(std::uint32_t value, int decimals)
{
    return FixedPointText(value, decimals, QLocale().decimalPoint());
}

QString FixedPointText(std::uint32_t value, int decimals, const QString& decimalPoint)
{
    // 10^decimals, which fits 32 bits up to nine decimals; for (65535, 4) it is 10000, giving 6
    // and 5535.
    std::uint32_t scale = 1;
    for (int i = 0; i < decimals; ++i)
        scale *= 10;
    // Integer arithmetic keeps the digits exact; a double division could end in ...4999.
    const QString fraction = QStringLiteral("%1").arg(value % scale, decimals, 10, QLatin1Char('0'));
    return QString::number(value / scale) + decimalPoint + fraction;
}

std::optional<double> TextNumber(const QString& text)
{
    return protocol::ParseNumber(text.toStdString(), LocaleDecimalPoint());
}

}  // namespace model
