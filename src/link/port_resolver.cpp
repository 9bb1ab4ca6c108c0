/*
 * Turns COM numbers into device paths and finds the by-id name of a device. Lookups by position go
 * through OrderedSerialDevices, which asks Qt for the ports anew, so a number can move to another
 * device when one is plugged in or removed. PresentComPorts goes by position alone and ignores the
 * environment variables that DeviceForComPort and DevicesForComPorts honour.
 */
#include "link/port_resolver.h"

#include <QDir>
#include <QFileInfo>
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
        // Names compare as text, so ttyUSB10 comes before ttyUSB2.
        return a.portName() < b.portName();
    });
    QStringList devices;
    for (const QSerialPortInfo& port : ports)
        devices << port.systemLocation();
    return devices;
}

namespace {
QString MappedDevice(int n)
{
    return QString::fromLocal8Bit(qgetenv(QStringLiteral("PV28D4N_COM%1").arg(n).toLatin1().constData()));
}
}  // namespace

QString DeviceForComPort(int n)
{
    if (n < 1)
        return {};
    const QString mapped = MappedDevice(n);
    return mapped.isEmpty() ? OrderedSerialDevices().value(n - 1) : mapped;
}

QStringList DevicesForComPorts(int count)
{
    const QStringList present = OrderedSerialDevices();
    QStringList devices;
    for (int n = 1; n <= count; ++n) {
        const QString mapped = MappedDevice(n);
        // A mapped entry does not use up a port: with COM1 mapped, COM2 is still the second port
        // present. Past the end, value() gives an empty string, so the list keeps one entry per
        // number.
        devices << (mapped.isEmpty() ? present.value(n - 1) : mapped);
    }
    return devices;
}

QList<PresentPort> PresentComPorts()
{
    const QStringList devices = OrderedSerialDevices();
    QList<PresentPort> ports;
    for (int i = 0; i < devices.size(); ++i)
        ports.append({QStringLiteral("COM%1").arg(i + 1), devices[i]});
    return ports;
}

QString ByIdPathFor(const QString& device, const QString& byIdFolder)
{
    // Links are resolved on both sides of the comparison; a path that does not exist gives an
    // empty string.
    const QString target = QFileInfo(device).canonicalFilePath();
    if (target.isEmpty())
        return {};
    const QDir folder(byIdFolder);
    // System is needed because the links lead to device nodes, which Files alone leaves out.
    for (const QFileInfo& entry : folder.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        if (entry.canonicalFilePath() == target)
            return entry.absoluteFilePath();
    }
    return {};
}

QString DeviceToolTip(const QString& device, const QString& byIdFolder)
{
    const QString byId = ByIdPathFor(device, byIdFolder);
    if (byId.isEmpty() || byId == device)
        return device;
    return QStringLiteral("%1\n%2").arg(device, byId);
}

}  // namespace seriallink
