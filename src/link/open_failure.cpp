#include "link/open_failure.h"

#include <QFile>
#include <unistd.h>

namespace seriallink {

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

QString OpenFailureText(OpenFailureKind kind, int commPort, const QString& detail)
{
    switch (kind) {
    case OpenFailureKind::NoSuchDevice:
        return QStringLiteral("无法打开：找不到该设备。请检查 USB 转换器是否已插好，"
                              "或用环境变量 PV28D4N_COM%1 指定设备。")
            .arg(commPort);
    case OpenFailureKind::InUse:
        return QStringLiteral("无法打开：该端口正被其他程序使用。请关闭占用它的程序后重新选择此端口。");
    case OpenFailureKind::NoPermission:
        return QStringLiteral("无法打开：没有访问权限。请拔下 USB 转换器再插上；"
                              "若仍不行，请执行 sudo adduser $USER dialout 并重新登录。");
    case OpenFailureKind::Other:
        break;
    }
    return QStringLiteral("无法打开：%1").arg(detail);
}

}  // namespace seriallink
