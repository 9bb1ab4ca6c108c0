#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

struct Options {
    std::vector<int> addresses{1};  // ascending, each once: one sensor at each
    bool addressesGiven = false;    // --address named them; without it --arrivals leaves the bus empty
    int baud = 9600;
    int delayMs = 5;
    std::uint64_t seed = 1;
    bool log = false;
    bool stats = false;
    std::string device;          // empty: create a pseudo-terminal
    std::string tcpHost;         // where to serve over TCP; empty: off
    int tcpPort = 0;
    long dropConnectionAfter = 0;  // close each TCP connection after this many replies; 0: never
    std::string replyTimesPath;  // empty: off
    bool matchRate = false;      // on a pty, hear only requests sent at --baud
    bool noDrift = false;        // the measured values stay at their start values

    // Fault modes
    bool silent = false;
    bool badCrc = false;
    int exceptionCode = 0;  // 0: off
    bool split = false;
    int truncate = -1;      // below 0: off
    int garbage = 0;
    int flood = 0;          // stray bytes sent at full speed before the first reply
    double drop = 0.0;
    bool ignoreWrites = false;  // answer writes as if carried out, keep the old values

    // Fault modes of single sensors, by the address each starts at
    std::vector<int> silentAddresses;
    std::map<int, int> exceptionAddresses;  // address -> exception code

    // New sensors that arrive at the factory address one after another
    int arrivals = 0;  // 0: none
    int factoryAddress = 1;
    int arrivalDelayMs = 300;
    std::vector<int> stubbornArrivals;  // 1-based: these keep the factory address

    // Sensors that answer at once, their replies colliding on the line
    int collideAt = 0;  // 0: off; else a second sensor at this address
    bool queryCollides = false;  // every sensor answers the address query at 250
};

struct ParsedOptions {
    Options options;
    bool help = false;
    std::string error;  // non-empty: the command line is refused
};

ParsedOptions parse_options(const std::vector<std::string>& args);

std::string help_text();

}  // namespace sim
