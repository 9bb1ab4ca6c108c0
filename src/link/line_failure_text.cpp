#include "link/line_failure_text.h"

#include <QCoreApplication>
#include <QFile>
#ifndef Q_OS_WIN
#include <grp.h>
#include <sys/stat.h>
#endif

namespace seriallink {

namespace {

// The context the command line's texts are translated in, in a form lupdate reads.
struct Texts {
    Q_DECLARE_TR_FUNCTIONS(seriallink::LineFailure)
};

// The window's words

QString WindowSerialText(const LineFailure& failure, int commPort)
{
    switch (failure.kind) {
    case LineFailureKind::NoSuchPort:
    case LineFailureKind::Absent:
        return QStringLiteral("无法打开：找不到该设备。请检查 USB 转换器是否已插好，"
                              "或用环境变量 PV28D4N_COM%1 指定设备。")
            .arg(commPort);
    case LineFailureKind::Busy:
        return QStringLiteral("无法打开：该端口正被其他程序使用。请关闭占用它的程序后重新选择此端口。");
    case LineFailureKind::NoPermission:
        return QStringLiteral("无法打开：没有访问权限。请拔下 USB 转换器再插上；"
                              "若仍不行，请执行 sudo adduser $USER dialout 并重新登录。");
    default:
        return QStringLiteral("无法打开：%1").arg(failure.text);
    }
}

QString WindowServerText(const TcpAddress& server, const LineFailure& failure)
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

// The command line's words

QString GroupOf(const QString& device)
{
#ifdef Q_OS_WIN
    Q_UNUSED(device);
    return {};
#else
    struct stat info {};
    if (::stat(QFile::encodeName(device).constData(), &info) != 0)
        return {};
    const group* owner = ::getgrgid(info.st_gid);
    return owner ? QString::fromLocal8Bit(owner->gr_name) : QString::number(info.st_gid);
#endif
}

QString CommandLineSerialText(const QString& device, const LineFailure& failure)
{
    switch (failure.kind) {
    case LineFailureKind::Absent:
        return Texts::tr("无法打开 %1: 设备不存在 (适配器是否已插入?)").arg(device);
    case LineFailureKind::NoPermission: {
        const QString group = GroupOf(device);
        return Texts::tr("无法打开 %1: 没有权限。请把用户加入 %2 组 (sudo usermod -aG %2 $USER) 并重新登录")
            .arg(device, group.isEmpty() ? QStringLiteral("dialout") : group);
    }
    case LineFailureKind::Busy:
        return Texts::tr("无法打开 %1: 串口被占用 (另一个程序已打开它)").arg(device);
    default:
        return Texts::tr("无法打开 %1: %2").arg(device, failure.text);
    }
}

QString CommandLineServerText(const QString& address, const LineFailure& failure)
{
    switch (failure.kind) {
    case LineFailureKind::Absent:
        return Texts::tr("无法打开 %1: 主机名无法解析 (%2)").arg(address, failure.text);
    case LineFailureKind::Refused:
        return Texts::tr("无法打开 %1: 连接被拒绝 (服务器的 TCP 端口是否正确?)").arg(address);
    case LineFailureKind::TimedOut:
        return Texts::tr("无法打开 %1: 服务器没有响应 (%2)").arg(address, failure.text);
    case LineFailureKind::Unreachable:
        return Texts::tr("无法打开 %1: 无法到达该主机 (%2)").arg(address, failure.text);
    default:
        return Texts::tr("无法打开 %1: %2").arg(address, failure.text);
    }
}

}  // namespace

QString WindowFailureText(const LineAddress& address, const LineFailure& failure, int commPort)
{
    if (failure.kind == LineFailureKind::Unreadable || failure.kind == LineFailureKind::Malformed)
        return QStringLiteral("无法打开：地址无效：%1").arg(failure.text);
    if (const auto* server = std::get_if<TcpAddress>(&address); server && failure.kind != LineFailureKind::NoSuchPort)
        return WindowServerText(*server, failure);
    return WindowSerialText(failure, commPort);
}

QString CommandLineFailureText(const QString& port, const LineAddress& address, const LineFailure& failure)
{
    if (failure.kind == LineFailureKind::Unreadable)
        return Texts::tr("端口地址无效: %1").arg(failure.text);
    if (failure.kind == LineFailureKind::NoSuchPort)
        return Texts::tr("无法打开 %1: 没有这个串口").arg(port);
    const QString text = LineAddressText(address);
    if (std::holds_alternative<TcpAddress>(address))
        return CommandLineServerText(text, failure);
    return CommandLineSerialText(text, failure);
}

QString LogFailureText(const LineFailure& failure)
{
    if (!failure.text.isEmpty())
        return failure.text;
    switch (failure.kind) {
    case LineFailureKind::NoSuchPort:
        return QStringLiteral("there is no such serial port");
    case LineFailureKind::Absent:
        return QStringLiteral("no such device, or it went away");
    case LineFailureKind::Busy:
        return QStringLiteral("another program holds it");
    case LineFailureKind::NoPermission:
        return QStringLiteral("no permission to open it");
    default:
        return QStringLiteral("line error");
    }
}

}  // namespace seriallink
