#pragma once

// Modbus RTU requests as the simulator's tests write them, byte by byte.
#include <QByteArray>

#include <initializer_list>

#include "sim_process.h"

// Each value's low byte, in order.
inline QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v & 0xFF));
    return out;
}

inline QByteArray readRequest(int address, int start, int count)
{
    return withCrc(bytes({address, 0x03, start >> 8, start, count >> 8, count}));
}

inline QByteArray writeRequest(int address, int reg, int value)
{
    return withCrc(bytes({address, 0x06, reg >> 8, reg, value >> 8, value}));
}
