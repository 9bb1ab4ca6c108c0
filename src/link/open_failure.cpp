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

namespace {

OpenFailureKind SerialKind(LineFailureKind kind)
{
    switch (kind) {
    case LineFailureKind::Absent:
        return OpenFailureKind::NoSuchDevice;
    case LineFailureKind::Busy:
        return OpenFailureKind::InUse;
    case LineFailureKind::NoPermission:
        return OpenFailureKind::NoPermission;
    default:
        return OpenFailureKind::Other;
    }
}

QString ServerFailureText(const TcpAddress& server, const LineFailure& failure)
{
    const QString where = LineAddressText(server).mid(kTcpScheme.size());
    switch (failure.kind) {
    case LineFailureKind::Absent:
        return QStringLiteral("无法打开：找不到主机 %1。请检查主机名或 IP 地址。").arg(server.host);
    case LineFailureKind::Refused:
        return QStringLiteral("无法打开：%1 拒绝了连接。请检查端口号，并确认串口服务器工作在 TCP 服务器模式。")
            .arg(where);
    case LineFailureKind::Unreachable:
        return QStringLiteral("无法打开：无法到达 %1。请检查网络连接和 IP 地址。").arg(server.host);
    case LineFailureKind::TimedOut:
        return QStringLiteral("无法打开：%1 没有应答。请检查串口服务器是否已通电并接入网络。").arg(where);
    default:
        return QStringLiteral("无法打开：%1").arg(failure.text);
    }
}

}  // namespace

QString LineFailureText(const LineAddress& address, const LineFailure& failure, int commPort)
{
    if (failure.kind == LineFailureKind::Malformed)
        return QStringLiteral("无法打开：地址无效：%1").arg(failure.text);
    if (const auto* server = std::get_if<TcpAddress>(&address))
        return ServerFailureText(*server, failure);
    return OpenFailureText(SerialKind(failure.kind), commPort, failure.text);
}

}  // namespace seriallink
