#pragma once

#include <QString>
#include <QStringList>

namespace seriallink {

// The line address that the list entry "COMn" stands for, looked up each
// time: the environment variable PV28D4N_COM<n> wins (a device path or
// tcp://HOST:PORT); otherwise COMn is the n-th serial port present, USB and
// ACM adapters first, then the others, each group in name order. Empty when
// there is no such port.
QString DeviceForComPort(int n);

// Device paths of the ports present, in the COMn order described above.
QStringList OrderedSerialDevices();

// The devices of COM1 to COMcount, with one look at the ports present.
QStringList DevicesForComPorts(int count);

// A serial port present now, with the COM name it goes by.
struct PresentPort {
    QString comName;
    QString device;
};

// The serial ports present, in COM order.
QList<PresentPort> PresentComPorts();

// Where udev names each USB serial adapter by its vendor, model and serial
// number, whatever ttyUSB number it got.
inline const QString kSerialByIdFolder = QStringLiteral("/dev/serial/by-id");

// The name in `byIdFolder` that leads to the same device as `device`; empty
// when there is none.
QString ByIdPathFor(const QString& device, const QString& byIdFolder = kSerialByIdFolder);

// The tooltip of a port list entry: its device, and the by-id name of that
// device where one exists (the form that pins a COM entry to one adapter).
QString DeviceToolTip(const QString& device, const QString& byIdFolder = kSerialByIdFolder);

}  // namespace seriallink
