#pragma once

#include <QByteArray>
#include <cstdint>

#include "protocol/crc16.h"

// The bytes with their Modbus CRC appended, low-order byte first: a reply as
// the sensor would send it.
inline QByteArray WithCrc(QByteArray bytes)
{
    const std::uint16_t crc =
        protocol::Crc16Value(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
    bytes.append(char(crc & 0xFF));
    bytes.append(char(crc >> 8));
    return bytes;
}
