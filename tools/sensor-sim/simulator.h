#pragma once

#include "fault_modes.h"
#include "frame_log.h"
#include "frame_parser.h"
#include "line_io.h"
#include "options.h"
#include "sensor_bus.h"

#include <csignal>
#include <cstdio>
#include <poll.h>

namespace sim {

struct Stats {
    long framesIn = 0;
    long replies = 0;
    long exceptions = 0;
    long ignored = 0;
    long broadcasts = 0;
    long repliesLeftOut = 0;
    long bytesDiscarded = 0;
    long connections = 0;
};

// The main loop: read the line, cut frames, answer them.
class Simulator {
public:
    Simulator(const Options& options, Line& line);
    ~Simulator();

    // Runs until `stop` is set (by a signal) or the line fails; returns the exit code.
    int run(const volatile std::sig_atomic_t& stop);

    const Stats& stats() const { return stats_; }

private:
    bool serve_line(const pollfd& line);  // false when the line has gone for good
    void accept_client();
    void drop_client(const char* why);
    long read_line();  // bytes read, -1 when the line has gone
    bool heard_at_other_rate() const;
    void handle_frames();
    void handle(const Frame& request);
    void transmit(const Transmission& transmission);
    void record_reply_time(long long monotonicNs);
    int poll_timeout_ms() const;

    Options options_;
    Line& line_;
    FrameLog log_;  // before the bus, which notes its arrivals in it
    SensorBus bus_;
    FaultModes faults_;
    FrameParser parser_;
    Clock::duration characterTime_;
    std::FILE* replyTimes_ = nullptr;
    Stats stats_;
    long repliesOnConnection_ = 0;
};

}  // namespace sim
