#pragma once

// The frames, exchanges and runs of the tests that drive the simulator as a
// bus of sensors.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "request_frames.h"
#include "sim_process.h"

inline QByteArray measuredRead(int address)
{
    return readRequest(address, 0, 6);
}

// Held still by --no-drift: each measured value is its start value plus `valuesAs` less 1.
inline QByteArray measuredReply(int address, int valuesAs)
{
    const int starts[] = {2500, 6000, 100, 400, 10000, 1875};
    QByteArray body = bytes({address, 0x03, 12});
    for (int start : starts) {
        const int value = start + valuesAs - 1;
        body += bytes({value >> 8, value});
    }
    return withCrc(body);
}

inline QByteArray exceptionReply(int address, int function, int code)
{
    return withCrc(bytes({address, function | 0x80, code}));
}

inline QByteArray addressChangeReply(int address)
{
    return withCrc(bytes({address, 0x06, 0x01, address}));
}

inline const QByteArray kQueryAddress = hex("FA 25 02 00 00 01 99 FE");

// Sends `requests` at once and returns the first `replyLength` bytes back.
inline QByteArray exchange(SimProcess& sim, const QByteArray& requests, int replyLength)
{
    if (!sim.send(requests))
        return {};
    return sim.receive(replyLength);
}

struct SimRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// The simulator run to its end, for options it refuses and for --help.
inline SimRun runSimulator(const QStringList& args)
{
    QProcess process;
    process.start(QStringLiteral(PV28D4N_SIM_PATH), args);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}
