/*
 * Runs the simulator from the command line: it parses the options, sets up the signals, opens the
 * line, names it on stdout and hands control to the simulator until that returns. Exit code 2
 * means a bad command line and 1 a line that could not be opened; otherwise the code is the
 * simulator's own. Errors and statistics go to stderr, apart from the line name on stdout.
 */
#include "line_io.h"
#include "options.h"
#include "simulator.h"

#include <csignal>
#include <cstdio>
#include <signal.h>

namespace {

// The one thing the handler touches: a volatile sig_atomic_t is a type that a signal handler may
// set.
volatile std::sig_atomic_t g_stop = 0;

void request_stop(int)
{
    g_stop = 1;
}

// SIGINT and SIGTERM are only let through while the loop waits in ppoll, so a
// reply being written is always finished before the program ends.
void install_signal_handlers()
{
    struct sigaction action{};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // Without this, writing to a TCP client that has gone would end the program; now the write
    // fails with an error that Line handles.
    signal(SIGPIPE, SIG_IGN);

    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
}

void print_stats(const sim::Stats& s)
{
    std::fprintf(stderr,
                 "pv28d4n-sim: frames in %ld, replies %ld, exceptions %ld, ignored %ld, broadcasts %ld, "
                 "replies left out %ld, bytes discarded %ld, connections %ld\n",
                 s.framesIn, s.replies, s.exceptions, s.ignored, s.broadcasts, s.repliesLeftOut, s.bytesDiscarded,
                 s.connections);
}

std::unique_ptr<sim::Line> open_line(const sim::Options& options, std::string& error)
{
    // A TCP host wins over a device when both are given, and with neither a pseudo-terminal is
    // created.
    if (!options.tcpHost.empty())
        return sim::Line::listen_tcp(options.tcpHost, options.tcpPort, error);
    if (!options.device.empty())
        return sim::Line::open_device(options.device, options.baud, error);
    return sim::Line::create_pty(error);
}

}  // namespace

int main(int argc, char** argv)
{
    const sim::ParsedOptions parsed = sim::parse_options(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "pv28d4n-sim: %s\nTry pv28d4n-sim --help\n", parsed.error.c_str());
        return 2;
    }
    if (parsed.help) {
        std::fputs(sim::help_text().c_str(), stdout);
        return 0;
    }
    const sim::Options& options = parsed.options;
    install_signal_handlers();

    std::string error;
    const std::unique_ptr<sim::Line> line = open_line(options, error);
    if (!line) {
        std::fprintf(stderr, "pv28d4n-sim: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s %s\n", line->is_tcp() ? "TCP" : line->is_pty() ? "PTY" : "DEVICE", line->path().c_str());
    // Stdout is fully buffered when it goes to a pipe, so without the flush a program waiting
    // there for the path would not see it while the simulator runs.
    std::fflush(stdout);

    // Declared after `line`, so it is destroyed first and the line outlives it.
    sim::Simulator simulator(options, *line);
    const int code = simulator.run(g_stop);
    if (options.stats)
        print_stats(simulator.stats());
    return code;
}
