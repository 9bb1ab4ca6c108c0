#include "exchange/box_numbers.h"

#include <QLocale>

#include "protocol/numeric_text.h"

namespace exchange {

namespace {
char LocaleDecimalPoint()
{
    const QString point = QLocale().decimalPoint();
    return point.size() == 1 && point.at(0).unicode() < 128 ? point.at(0).toLatin1() : '.';
}
}  // namespace

std::optional<double> TextNumber(const QString& text)
{
    return protocol::ParseNumber(text.toStdString(), LocaleDecimalPoint());
}

std::optional<double> BoxNumber(const Panel& panel, const QString& name)
{
    return TextNumber(panel.Text(name));
}

std::optional<std::uint8_t> FlooredBoxByte(const Panel& panel, const QString& name)
{
    const auto number = BoxNumber(panel, name);
    return number ? protocol::FitByte(protocol::IntegerPart(*number)) : std::nullopt;
}

std::optional<std::uint8_t> RoundedBoxByte(const Panel& panel, const QString& name)
{
    const auto number = BoxNumber(panel, name);
    return number ? protocol::FitByte(protocol::RoundHalfEven(*number)) : std::nullopt;
}

}  // namespace exchange
