/*
 * Parses addresses and networks in prefix notation and decides whether a client falls within a
 * listed network. Both families share one byte array, with IPv4 in the first four bytes and the v6
 * flag telling them apart. ParseNetwork accepts only networks with no bits past the prefix, and
 * Contains relies on that when it compares for equality. An empty list allows no one.
 */
#include "gateway/access_list.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

namespace gateway {

namespace {

// The first 96 bits of an IPv4-mapped IPv6 address; the IPv4 address fills the last four bytes.
constexpr std::array<std::uint8_t, 12> kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

int AddressBits(const IpAddress& address)
{
    return address.v6 ? 128 : 32;
}

// The address with every bit past the prefix cleared.
IpAddress Masked(IpAddress address, int prefixLength)
{
    for (int byte = 0; byte < 16; ++byte) {
        // For a prefix of 20, bytes 0 and 1 keep 8 bits (mask FF), byte 2 keeps 4 (0xFF00 >> 4
        // ends in F0), and later bytes clamp to 0 and are cleared.
        const int kept = std::clamp(prefixLength - 8 * byte, 0, 8);
        address.bytes[static_cast<std::size_t>(byte)] &= static_cast<std::uint8_t>(0xFF00 >> kept);
    }
    return address;
}

std::optional<IpAddress> Unmapped(const IpAddress& address)
{
    if (!address.v6 || !std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), address.bytes.begin()))
        return std::nullopt;
    IpAddress v4;
    std::copy_n(address.bytes.begin() + 12, 4, v4.bytes.begin());
    return v4;
}

IpAddress Mapped(const IpAddress& v4)
{
    IpAddress v6{true, {}};
    std::copy(kMappedPrefix.begin(), kMappedPrefix.end(), v6.bytes.begin());
    std::copy_n(v4.bytes.begin(), 4, v6.bytes.begin() + 12);
    return v6;
}

bool Contains(const IpNetwork& network, const IpAddress& address)
{
    // The family is compared first, since equal leading bytes mean different addresses in IPv4 and
    // IPv6.
    return network.address.v6 == address.v6 && Masked(address, network.prefixLength) == network.address;
}

std::optional<int> PrefixLength(std::string_view digits, int highest)
{
    int value = -1;
    // Signs and spaces are refused, and three digits cannot overflow an int. Leading zeros pass:
    // 008 is 8.
    if (digits.empty() || digits.size() > 3 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (value > highest)
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<IpAddress> ParseIpAddress(std::string_view text)
{
    // inet_pton reads up to a null, which a string_view need not have. An embedded null is
    // refused, or the text after it would be ignored.
    const std::string nulTerminated(text);
    if (nulTerminated.find('\0') != std::string::npos)
        return std::nullopt;
    IpAddress address;
    if (::inet_pton(AF_INET, nulTerminated.c_str(), address.bytes.data()) == 1)
        return address;
    address.v6 = true;
    if (::inet_pton(AF_INET6, nulTerminated.c_str(), address.bytes.data()) == 1)
        return address;
    return std::nullopt;
}

std::string IpAddressText(const IpAddress& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(address.v6 ? AF_INET6 : AF_INET, address.bytes.data(), text, sizeof text);
    return text;
}

NetworkParse ParseNetwork(std::string_view text)
{
    const auto slash = text.find('/');
    // Without a slash, the substring is the whole text.
    const std::optional<IpAddress> address = ParseIpAddress(text.substr(0, slash));
    if (!address)
        return {std::nullopt, "is not an IPv4 or IPv6 address"};
    const int bits = AddressBits(*address);
    // An address alone stands for a single host: /32 or /128.
    if (slash == std::string_view::npos)
        return {IpNetwork{*address, bits}, {}};
    const std::optional<int> prefixLength = PrefixLength(text.substr(slash + 1), bits);
    if (!prefixLength)
        return {std::nullopt, "has a prefix length that is not 0 to " + std::to_string(bits)};
    const IpAddress network = Masked(*address, *prefixLength);
    if (network != *address)
        return {std::nullopt, "has bits set past its prefix: the network is " + IpAddressText(network) + "/" + std::to_string(*prefixLength)};
    return {IpNetwork{network, *prefixLength}, {}};
}

std::vector<std::string> DefaultAllowList()
{
    // The loopback addresses of both families.
    return {"127.0.0.0/8", "::1/128"};
}

bool AccessList::Allows(const IpAddress& client) const
{
    const std::optional<IpAddress> other = client.v6 ? Unmapped(client) : std::optional<IpAddress>(Mapped(client));
    return std::any_of(networks_.begin(), networks_.end(), [&](const IpNetwork& network) {
        return Contains(network, client) || (other && Contains(network, *other));
    });
}

}  // namespace gateway
