#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace agent {

// Where a bus is reached: a serial device (a path such as /dev/ttyUSB0 or a
// /dev/serial/by-id link), a COM entry as the window numbers them, or a
// serial server at tcp://HOST:PORT.
struct PortAddress {
    enum class Kind { Device, ComEntry, Tcp };
    Kind kind = Kind::Device;
    std::string device;  // Device
    int comNumber = 0;   // ComEntry
    std::string host;    // Tcp: a name or an address, IPv6 without its brackets
    int tcpPort = 0;     // Tcp
};

struct PortAddressParse {
    std::optional<PortAddress> address;
    std::string error;  // why the text is not a port address
};

PortAddressParse ParsePortAddress(std::string_view text);

// The same text for two addresses that reach the same port: device links
// resolved, host names in lower case.
std::string PortIdentity(const PortAddress& address);

// HOST:PORT with HOST a name or an IPv4 address, or [IPv6]:PORT; port 1-65535.
struct HostPort {
    std::string host;
    int port = 0;
};
std::optional<HostPort> ParseHostPort(std::string_view text);

}  // namespace agent
