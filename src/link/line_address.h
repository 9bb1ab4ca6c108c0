#pragma once

#include <QString>
#include <variant>

namespace seriallink {

// A serial device: a path under /dev, a /dev/serial/by-id/ name, a link.
struct SerialAddress {
    QString device;
};

// A serial device server in "TCP server" mode: the bus's bytes, raw, on a TCP connection.
struct TcpAddress {
    QString host;  // a name, an IPv4 address or an IPv6 address without its brackets
    quint16 port = 0;
};

using LineAddress = std::variant<SerialAddress, TcpAddress>;

// Either the address or the text that says what is wrong with it.
struct ParsedLineAddress {
    LineAddress address;
    QString error;  // empty: `address` holds the address
    bool Ok() const { return error.isEmpty(); }
};

inline const QString kTcpScheme = QStringLiteral("tcp://");

// "tcp://HOST:PORT" (HOST a name, an IPv4 address or [an IPv6 address]) or a
// device path. An empty text is no device.
ParsedLineAddress ParseLineAddress(const QString& text);

// The address as the user writes it.
QString LineAddressText(const LineAddress& address);

}  // namespace seriallink
