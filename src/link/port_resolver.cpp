#include "link/port_resolver.h"

#include <QSerialPortInfo>
#include <algorithm>

namespace seriallink {

namespace {
bool IsAdapter(const QString& portName)
{
    return portName.startsWith(QLatin1String("ttyUSB")) || portName.startsWith(QLatin1String("ttyACM"));
}
}  // namespace

QStringList OrderedSerialDevices()
{
    QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    std::stable_sort(ports.begin(), ports.end(), [](const QSerialPortInfo& a, const QSerialPortInfo& b) {
        const bool aAdapter = IsAdapter(a.portName());
        const bool bAdapter = IsAdapter(b.portName());
        if (aAdapter != bAdapter)
            return aAdapter;
        return a.portName() < b.portName();
    });
    QStringList devices;
    for (const QSerialPortInfo& port : ports)
        devices << port.systemLocation();
    return devices;
}

QString DeviceForComPort(int n)
{
    if (n < 1)
        return {};
    const QByteArray mapped = qgetenv(QStringLiteral("PV28D4N_COM%1").arg(n).toLatin1().constData());
    if (!mapped.isEmpty())
        return QString::fromLocal8Bit(mapped);
    return OrderedSerialDevices().value(n - 1);
}

}  // namespace seriallink
