#pragma once

#include <QString>
#include <QStringList>

namespace seriallink {

// The device that the list entry "COMn" stands for, looked up each time:
// the environment variable PV28D4N_COM<n> wins; otherwise COMn is the n-th
// serial port present, USB and ACM adapters first, then the others, each
// group in name order. Empty when there is no such port.
QString DeviceForComPort(int n);

// Device paths of the ports present, in the COMn order described above.
QStringList OrderedSerialDevices();

// The devices of COM1 to COMcount, with one look at the ports present.
QStringList DevicesForComPorts(int count);

}  // namespace seriallink
