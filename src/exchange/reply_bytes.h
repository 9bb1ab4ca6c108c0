#pragma once

#include <QByteArray>
#include <cstdint>
#include <span>

namespace exchange {

// The received bytes as the protocol's reply views read them.
inline std::span<const std::uint8_t> ReplyBytes(const QByteArray& bytes)
{
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

}  // namespace exchange
