#include "link/port_resolver.h"

#include <QMap>
#include <windows.h>
#include <devguid.h>
#include <setupapi.h>

// On Windows COMn is Windows' own port of that name; the registry lists the
// ports present with the driver's name for each, and SetupAPI knows the name
// a person recognises, such as "USB-SERIAL CH340 (COM5)".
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

QString DevicePortName(HDEVINFO devices, SP_DEVINFO_DATA& device)
{
    HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE)
        return {};
    wchar_t name[64];
    DWORD size = sizeof name - sizeof(wchar_t);
    DWORD type = 0;
    const LONG result = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || type != REG_SZ)
        return {};
    name[size / sizeof(wchar_t)] = L'\0';
    return QString::fromWCharArray(name);
}

QString DeviceFriendlyName(HDEVINFO devices, SP_DEVINFO_DATA& device)
{
    wchar_t name[256];
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(devices, &device, SPDRP_FRIENDLYNAME, &type, reinterpret_cast<BYTE*>(name),
                                           sizeof name - sizeof(wchar_t), nullptr)
        || type != REG_SZ)
        return {};
    name[std::size(name) - 1] = L'\0';
    return QString::fromWCharArray(name);
}

// COM number to the adapter's name as Device Manager shows it, for the ports
// present; Wine lists none, and then the driver's name is all there is.
QMap<int, QString> FriendlyPortNames()
{
    QMap<int, QString> names;
    HDEVINFO devices = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE)
        return names;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
        const int n = ComNumber(DevicePortName(devices, device));
        const QString friendly = DeviceFriendlyName(devices, device);
        if (n > 0 && !friendly.isEmpty())
            names.insert(n, friendly);
    }
    SetupDiDestroyDeviceInfoList(devices);
    return names;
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
    // Device Manager is asked only about a port that is there.
    const int n = ComNumber(device);
    const QString driver = RegisteredPorts().value(n);
    if (driver.isEmpty())
        return device;
    const QString friendly = FriendlyPortNames().value(n);
    return QStringLiteral("%1\n%2").arg(device, friendly.isEmpty() ? driver : friendly);
}

}  // namespace seriallink
