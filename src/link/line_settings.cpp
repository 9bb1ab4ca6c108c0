#include "link/line_settings.h"

#include <QStringList>

namespace seriallink {

namespace {

std::optional<QSerialPort::Parity> ParseParity(const QString& text)
{
    static const struct {
        QChar letter;
        QSerialPort::Parity parity;
    } kParities[] = {
        {u'N', QSerialPort::NoParity},   {u'E', QSerialPort::EvenParity},  {u'O', QSerialPort::OddParity},
        {u'M', QSerialPort::MarkParity}, {u'S', QSerialPort::SpaceParity},
    };
    if (text.size() != 1)
        return std::nullopt;
    for (const auto& entry : kParities) {
        if (text.at(0).toUpper() == entry.letter)
            return entry.parity;
    }
    return std::nullopt;
}

std::optional<QSerialPort::StopBits> ParseStopBits(const QString& text)
{
    if (text == QLatin1String("1"))
        return QSerialPort::OneStop;
    if (text == QLatin1String("1.5"))
        return QSerialPort::OneAndHalfStop;
    if (text == QLatin1String("2"))
        return QSerialPort::TwoStop;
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
    return LineSettings{rate, *parity, static_cast<QSerialPort::DataBits>(dataBits), *stopBits};
}

}  // namespace seriallink
