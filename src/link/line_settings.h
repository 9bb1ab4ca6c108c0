#pragma once

#include <QSerialPort>
#include <QString>
#include <optional>

namespace seriallink {

// "rate,parity,data bits,stop bits", for example "9600,N,8,1".
struct LineSettings {
    qint32 baudRate = 9600;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
};

std::optional<LineSettings> ParseLineSettings(const QString& text);

}  // namespace seriallink
