/*
 * Turns a bus's rate and frame sizes into the waits the master keeps, without any shared state.
 */
#include "master/bus_timing.h"

#include "protocol/line_time.h"

namespace master {

using namespace std::chrono_literals;

// Seven characters halved give 3.5 in whole numbers: about 3.6 ms at 9600 baud.
std::chrono::microseconds InterFrameSilence(int baud)
{
    if (baud > 19200)
        return 1750us;
    // 3.5 characters: 35 bits.
    return protocol::LineTime(7, baud) / 2;
}

BusTiming SingleTryTiming(int baud, std::chrono::milliseconds margin)
{
    BusTiming timing;
    timing.baud = baud;
    timing.margin = margin;
    timing.retries = 0;
    return timing;
}

std::chrono::milliseconds ReplyTimeout(const BusTiming& timing, std::size_t requestBytes, std::size_t replyBytes)
{
    if (timing.timeout)
        return *timing.timeout;
    const auto lineTime = protocol::LineTime(requestBytes + replyBytes, timing.baud);
    // Rounded up, so the wait is never shorter than the line time.
    return std::chrono::ceil<std::chrono::milliseconds>(lineTime) + timing.margin;
}

}  // namespace master
