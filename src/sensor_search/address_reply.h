#pragma once

#include <QByteArray>
#include <cstdint>
#include <optional>

namespace sensorsearch {

constexpr int kAddressQueryLength = 8;
// Address, function code 25 hex, byte count 1, the address again, two CRC bytes.
constexpr int kAddressReplyLength = 6;

// The 8-byte address query, to bus address 250.
QByteArray AddressQuery();

// The sensor's address from a complete, correct reply to the address query;
// nothing for anything else (too short, another function, a bad CRC).
std::optional<std::uint8_t> AddressFromReply(const QByteArray& reply);

// Time on the line for this many bytes at 10 bits a character, rounded up.
int LineTimeMs(int bytes, int baud);

}  // namespace sensorsearch
