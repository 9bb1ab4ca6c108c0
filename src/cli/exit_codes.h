#pragma once

namespace cli {

// The program's exit codes; --help and the README list them.
enum ExitCode : int {
    kSuccess = 0,
    kUsage = 1,
    kPortUnavailable = 2,
    kNoReply = 3,
    kMalformedReply = 4,
    kExceptionReply = 5,
    kNotReadBack = 6,
};

}  // namespace cli
