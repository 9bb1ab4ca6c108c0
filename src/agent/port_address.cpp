#include "agent/port_address.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>

namespace agent {

namespace {

constexpr std::string_view kTcpScheme = "tcp://";
constexpr int kHighestComNumber = 256;

std::optional<int> DecimalNumber(std::string_view digits, int lowest, int highest)
{
    // Six digits fit an int, so from_chars cannot overflow and its result goes unchecked. Signs
    // and spaces are refused; leading zeros pass, so "0080" is 80.
    if (digits.empty() || digits.size() > 6 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    int value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (value < lowest || value > highest)
        return std::nullopt;
    return value;
}

bool IsHostNameCharacter(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

bool IsIpv6Character(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::optional<int> ComNumber(std::string_view text)
{
    // COM257 also ends as no number; ParsePortAddress then refuses it because it does not start
    // with a slash.
    if (text.size() < 4 || Lower(std::string(text.substr(0, 3))) != "com")
        return std::nullopt;
    return DecimalNumber(text.substr(3), 1, kHighestComNumber);
}

PortAddressParse Refused(std::string error)
{
    return {std::nullopt, std::move(error)};
}

PortAddressParse TcpAddress(std::string_view rest)
{
    const auto hostPort = ParseHostPort(rest);
    if (!hostPort)
        return Refused("a serial server is tcp://HOST:PORT, with a host and a port 1-65535 ([IPv6]:PORT for an IPv6 address)");
    PortAddress address;
    address.kind = PortAddress::Kind::Tcp;
    address.host = hostPort->host;
    address.tcpPort = hostPort->port;
    return {address, {}};
}

}  // namespace

std::optional<HostPort> ParseHostPort(std::string_view text)
{
    // The last colon, as IPv6 has its own: "[::1]:502" splits into "[::1]" and "502". Without
    // brackets, "::1:502" leaves the host "::1", whose colons fail the host name check.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    std::string_view host = text.substr(0, colon);
    const auto port = DecimalNumber(text.substr(colon + 1), 1, 65535);
    if (!port)
        return std::nullopt;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        if (host.find(':') == std::string_view::npos || !std::all_of(host.begin(), host.end(), IsIpv6Character))
            return std::nullopt;
    } else if (!std::all_of(host.begin(), host.end(), IsHostNameCharacter)) {
        return std::nullopt;
    }
    // all_of holds for an empty range, so ":502" gets this far.
    if (host.empty())
        return std::nullopt;
    return HostPort{std::string(host), *port};
}

PortAddressParse ParsePortAddress(std::string_view text)
{
    if (text.empty())
        return Refused("the port is empty");
    if (text.size() > kTcpScheme.size() && Lower(std::string(text.substr(0, kTcpScheme.size()))) == kTcpScheme)
        return TcpAddress(text.substr(kTcpScheme.size()));
    if (text.size() == kTcpScheme.size() && Lower(std::string(text)) == kTcpScheme)
        return TcpAddress({});
    if (const auto number = ComNumber(text)) {
        PortAddress address;
        address.kind = PortAddress::Kind::ComEntry;
        address.comNumber = *number;
        return {address, {}};
    }
    // A zero byte would cut the path short once it is passed on as a C string.
    if (text.front() != '/' || text.back() == '/' || text.find('\0') != std::string_view::npos)
        return Refused("a port is a device path (/dev/ttyUSB0, /dev/serial/by-id/...), COMn (n 1-256) or tcp://HOST:PORT");
    PortAddress address;
    address.device = std::string(text);
    return {address, {}};
}

std::string PortIdentity(const PortAddress& address)
{
    switch (address.kind) {
    case PortAddress::Kind::Device: {
        // A by-id link and the device it points to are one port.
        std::error_code error;
        // Missing trailing parts are no error here, so an unplugged device still has an identity,
        // but a link that is absent cannot be resolved and the text may differ once it appears.
        const auto resolved = std::filesystem::weakly_canonical(address.device, error);
        return error ? address.device : resolved.string();
    }
    case PortAddress::Kind::ComEntry:
        return "COM" + std::to_string(address.comNumber);
    case PortAddress::Kind::Tcp:
        // For comparing only: an IPv6 host has no brackets here, so ParsePortAddress would refuse
        // this text.
        return "tcp://" + Lower(address.host) + ":" + std::to_string(address.tcpPort);
    }
    return {};
}

}  // namespace agent
