#include "link/open_failure.h"

#include <QFile>
#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace seriallink {

#ifndef Q_OS_WIN

OpenFailureKind ClassifyOpenFailure(QSerialPort::SerialPortError error, bool deviceExists, bool deviceReadWritable)
{
    if (!deviceExists || error == QSerialPort::DeviceNotFoundError)
        return OpenFailureKind::NoSuchDevice;
    if (error == QSerialPort::PermissionError)
        return deviceReadWritable ? OpenFailureKind::InUse : OpenFailureKind::NoPermission;
    return OpenFailureKind::Other;
}

OpenFailureKind ClassifyOpenFailure(QSerialPort::SerialPortError error, const QString& device)
{
    const QByteArray path = QFile::encodeName(device);
    // access() answers for this process's user and groups and for ACLs, such
    // as the one the uaccess tag gives the desktop user.
    const bool exists = !device.isEmpty() && ::access(path.constData(), F_OK) == 0;
    const bool readWritable = exists && ::access(path.constData(), R_OK | W_OK) == 0;
    return ClassifyOpenFailure(error, exists, readWritable);
}
#endif

}  // namespace seriallink
