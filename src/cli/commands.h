#pragma once

#include <QTextStream>

#include "cli/command_line.h"
#include "cli/sensor_link.h"

namespace cli {

// What every command works with: the command line, an opened link to the
// sensor (scan opens its own) and the two output streams.
struct Context {
    const CommandLine& line;
    SensorLink& link;
    QTextStream& out;
    QTextStream& err;
};

int RunRead(Context& context);
int RunWatch(Context& context);
int RunParams(Context& context);
int RunGet(Context& context);
int RunSet(Context& context);
int RunAddress(Context& context);
int RunAddressSet(Context& context);
int RunRaw(Context& context);
int RunScan(const CommandLine& line, QTextStream& out, QTextStream& err);
int RunCommission(const CommandLine& line, QTextStream& out, QTextStream& err);

}  // namespace cli
