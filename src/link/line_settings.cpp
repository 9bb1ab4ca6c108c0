#include "link/line_settings.h"

#include <QStringList>

namespace seriallink {

namespace {

std::optional<SerialEnums::Parity> ParseParity(const QString& text)
{
    static const struct {
        QChar letter;
        SerialEnums::Parity parity;
    } kParities[] = {
        {u'N', SerialEnums::NoParity},   {u'E', SerialEnums::EvenParity},  {u'O', SerialEnums::OddParity},
        {u'M', SerialEnums::MarkParity}, {u'S', SerialEnums::SpaceParity},
    };
    if (text.size() != 1)
        return std::nullopt;
    for (const auto& entry : kParities) {
        if (text.at(0).toUpper() == entry.letter)
            return entry.parity;
    }
    return std::nullopt;
}

std::optional<SerialEnums::StopBits> ParseStopBits(const QString& text)
{
    if (text == QLatin1String("1"))
        return SerialEnums::OneStop;
    if (text == QLatin1String("1.5"))
        return SerialEnums::OneAndHalfStop;
    if (text == QLatin1String("2"))
        return SerialEnums::TwoStop;
    return std::nullopt;
}

}  // namespace

std::optional<LineSettings> ParseLineSettings(const QString& text)
{
    const QStringList parts = text.split(u',');
    if (parts.size() != 4)
        return std::nullopt;
    bool rateOk = false;
    const int rate = parts.at(0).trimmed().toInt(&rateOk);
    bool bitsOk = false;
    const int dataBits = parts.at(2).trimmed().toInt(&bitsOk);
    const auto parity = ParseParity(parts.at(1).trimmed());
    const auto stopBits = ParseStopBits(parts.at(3).trimmed());
    if (!rateOk || rate <= 0 || !bitsOk || dataBits < 5 || dataBits > 8 || !parity || !stopBits)
        return std::nullopt;
    return LineSettings{rate, *parity, static_cast<SerialEnums::DataBits>(dataBits), *stopBits};
}

}  // namespace seriallink
