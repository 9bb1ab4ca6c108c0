#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

#ifdef Q_OS_WIN
namespace seriallink {
// Qt SerialPort is not built for Windows: the same names, for the Win32 line.
struct SerialEnums {
    enum Parity { NoParity = 0, EvenParity = 2, OddParity = 3, SpaceParity = 4, MarkParity = 5 };
    enum DataBits { Data5 = 5, Data6 = 6, Data7 = 7, Data8 = 8 };
    enum StopBits { OneStop = 1, OneAndHalfStop = 3, TwoStop = 2 };
};
}  // namespace seriallink
#else
#include <QSerialPort>
namespace seriallink {
using SerialEnums = QSerialPort;
}  // namespace seriallink
#endif

namespace seriallink {

// "rate,parity,data bits,stop bits", for example "9600,N,8,1".
struct LineSettings {
    qint32 baudRate = 9600;
    SerialEnums::Parity parity = SerialEnums::NoParity;
    SerialEnums::DataBits dataBits = SerialEnums::Data8;
    SerialEnums::StopBits stopBits = SerialEnums::OneStop;
};

std::optional<LineSettings> ParseLineSettings(const QString& text);

}  // namespace seriallink
