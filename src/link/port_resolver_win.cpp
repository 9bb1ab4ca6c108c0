#include "link/port_resolver.h"

#include <QMap>
#include <windows.h>

// On Windows COMn is Windows' own port of that name; the registry lists the
// ports present with the driver's name for each.
namespace seriallink {

namespace {

QString MappedDevice(int n)
{
    return qEnvironmentVariable(QStringLiteral("PV28D4N_COM%1").arg(n).toLatin1().constData());
}

int ComNumber(const QString& name)
{
    if (!name.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
        return 0;
    bool ok = false;
    const int n = name.mid(3).toInt(&ok);
    return ok ? n : 0;
}

// COM number to the driver's device name, such as \Device\Serial0 or \Device\Silabser0.
QMap<int, QString> RegisteredPorts()
{
    QMap<int, QString> ports;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return ports;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD nameLength = std::size(name);
        wchar_t data[64];
        DWORD dataSize = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        const LONG result = RegEnumValueW(key, index, name, &nameLength, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data), &dataSize);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result != ERROR_SUCCESS || type != REG_SZ)
            continue;
        data[dataSize / sizeof(wchar_t)] = L'\0';
        const QString comName = QString::fromWCharArray(data);
        if (const int n = ComNumber(comName))
            ports.insert(n, QString::fromWCharArray(name, static_cast<qsizetype>(nameLength)));
    }
    RegCloseKey(key);
    return ports;
}

}  // namespace

QStringList OrderedSerialDevices()
{
    QStringList devices;
    for (const int n : RegisteredPorts().keys())
        devices << QStringLiteral("COM%1").arg(n);
    return devices;
}

QString DeviceForComPort(int n)
{
    if (n < 1)
        return {};
    const QString mapped = MappedDevice(n);
    return mapped.isEmpty() ? QStringLiteral("COM%1").arg(n) : mapped;
}

QStringList DevicesForComPorts(int count)
{
    QStringList devices;
    for (int n = 1; n <= count; ++n)
        devices << DeviceForComPort(n);
    return devices;
}

QList<PresentPort> PresentComPorts()
{
    QList<PresentPort> ports;
    for (const QString& device : OrderedSerialDevices())
        ports.append({device, device});
    return ports;
}

QString ByIdPathFor(const QString& /*device*/, const QString& /*byIdFolder*/)
{
    return {};
}

QString DeviceToolTip(const QString& device, const QString& /*byIdFolder*/)
{
    const QString driver = RegisteredPorts().value(ComNumber(device));
    return driver.isEmpty() ? device : QStringLiteral("%1\n%2").arg(device, driver);
}

}  // namespace seriallink
