#pragma once

#include <QByteArray>
#include <cstdint>
#include <optional>

namespace sensorsearch {

// The address query of the sensor model, and the length of its reply.
QByteArray AddressQuery();
int AddressReplyLength();

// The sensor's address from a complete, correct reply to the address query;
// nothing for anything else (too short, another function, a bad CRC).
std::optional<std::uint8_t> AddressFromReply(const QByteArray& reply);

// Time on the line for this many bytes at 10 bits a character, rounded up.
int LineTimeMs(int bytes, int baud);

}  // namespace sensorsearch
