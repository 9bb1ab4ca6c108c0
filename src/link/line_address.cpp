#include "link/line_address.h"

#include <QCoreApplication>
#include <QHostAddress>

namespace seriallink {

namespace {

// The context the reasons are translated in, in a form lupdate reads.
struct Texts {
    Q_DECLARE_TR_FUNCTIONS(seriallink::LineAddress)
};

ParsedLineAddress Refused(const QString& text, const QString& why)
{
    return {SerialAddress{}, QStringLiteral("%1: %2").arg(text, why)};
}

ParsedLineAddress ParseTcpAddress(const QString& text)
{
    const QString hostAndPort = text.mid(kTcpScheme.size());
    QString host;
    QString portText;
    if (hostAndPort.startsWith(u'[')) {
        const qsizetype close = hostAndPort.indexOf(u']');
        if (close < 0)
            return Refused(text, Texts::tr("IPv6 地址缺少 \"]\""));
        host = hostAndPort.mid(1, close - 1);
        const QString rest = hostAndPort.mid(close + 1);
        if (!rest.startsWith(u':'))
            return Refused(text, Texts::tr("缺少端口号（tcp://主机:端口）"));
        portText = rest.mid(1);
        if (!host.isEmpty() && QHostAddress(host).protocol() != QAbstractSocket::IPv6Protocol)
            return Refused(text, Texts::tr("\"%1\" 不是 IPv6 地址").arg(host));
    } else {
        const qsizetype colon = hostAndPort.lastIndexOf(u':');
        if (colon < 0)
            return Refused(text, Texts::tr("缺少端口号（tcp://主机:端口）"));
        host = hostAndPort.left(colon);
        portText = hostAndPort.mid(colon + 1);
        if (host.contains(u':'))
            return Refused(text, Texts::tr("IPv6 地址须写在方括号中（tcp://[地址]:端口）"));
    }
    if (host.isEmpty())
        return Refused(text, Texts::tr("缺少主机名或 IP 地址"));
    if (host.contains(u'/') || host.contains(u' '))
        return Refused(text, Texts::tr("主机名 \"%1\" 无效").arg(host));
    if (portText.isEmpty())
        return Refused(text, Texts::tr("缺少端口号（tcp://主机:端口）"));
    bool numeric = false;
    const int port = portText.toInt(&numeric);
    if (!numeric || port < 1 || port > 65535 || portText.startsWith(u'+'))
        return Refused(text, Texts::tr("端口号 \"%1\" 无效，应为 1 到 65535").arg(portText));
    return {TcpAddress{host, static_cast<quint16>(port)}, QString()};
}

}  // namespace

ParsedLineAddress ParseLineAddress(const QString& text)
{
    if (text.startsWith(kTcpScheme, Qt::CaseInsensitive))
        return ParseTcpAddress(text);
    if (text.contains(QLatin1String("://")))
        return Refused(text, Texts::tr("只支持 tcp:// 地址或串口设备路径"));
    return {SerialAddress{text}, QString()};
}

QString LineAddressText(const LineAddress& address)
{
    if (const auto* serial = std::get_if<SerialAddress>(&address))
        return serial->device;
    const auto& tcp = std::get<TcpAddress>(address);
    const QString host = tcp.host.contains(u':') ? QStringLiteral("[%1]").arg(tcp.host) : tcp.host;
    return QStringLiteral("%1%2:%3").arg(kTcpScheme, host).arg(tcp.port);
}

}  // namespace seriallink
