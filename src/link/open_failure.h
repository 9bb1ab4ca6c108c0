#pragma once

#include <QtGlobal>
#ifndef Q_OS_WIN
#include <QSerialPort>
#endif

#include "link/byte_line.h"

namespace seriallink {

// Why a serial device could not be opened, as the operator can act on it.
enum class OpenFailureKind { NoSuchDevice, InUse, NoPermission, Other };

#ifndef Q_OS_WIN
// Qt reports a device that another program holds (its lock file, or the tty
// opened exclusively) as a permission error too: whether this user may read
// and write the device tells the two apart.
OpenFailureKind ClassifyOpenFailure(QSerialPort::SerialPortError error, bool deviceExists, bool deviceReadWritable);

// The same, looking at the device as it is now.
OpenFailureKind ClassifyOpenFailure(QSerialPort::SerialPortError error, const QString& device);
#endif

}  // namespace seriallink
