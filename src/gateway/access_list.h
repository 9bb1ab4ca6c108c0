#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gateway {

// An IPv4 address (in the first four bytes) or an IPv6 address.
struct IpAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};

    bool operator==(const IpAddress&) const = default;
};

// Dotted IPv4 or textual IPv6 (no zone); nothing for anything else.
std::optional<IpAddress> ParseIpAddress(std::string_view text);
std::string IpAddressText(const IpAddress& address);

struct IpNetwork {
    IpAddress address;  // no bits set past the prefix
    int prefixLength = 0;

    bool operator==(const IpNetwork&) const = default;
};

// "192.168.1.0/24", "::1/128"; a bare address is the one host (/32, /128).
// A network with bits set past its prefix ("192.168.1.5/24") is refused
// rather than widened in silence: the error names the network meant.
struct NetworkParse {
    std::optional<IpNetwork> network;
    std::string error;  // "is not an IPv4 or IPv6 address", ...
};
NetworkParse ParseNetwork(std::string_view text);

// The clients that may connect when a gateway's file gives no list: this
// computer only.
std::vector<std::string> DefaultAllowList();

// The networks clients may connect from. A dual-stack server sees an IPv4
// client as ::ffff:a.b.c.d: such an address is matched as the IPv4 address
// it carries, and an IPv4 address also as its mapped form.
class AccessList {
public:
    explicit AccessList(std::vector<IpNetwork> networks) : networks_(std::move(networks)) {}

    bool Allows(const IpAddress& client) const;

private:
    std::vector<IpNetwork> networks_;
};

}  // namespace gateway
