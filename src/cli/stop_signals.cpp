#include "cli/stop_signals.h"

#include <QtGlobal>

#include <csignal>

namespace cli {

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void RequestStop(int)
{
    stopRequested = 1;
}

}  // namespace

void InstallStopHandlers()
{
#ifdef Q_OS_WIN
    // Ctrl+C in the console; Windows sends no SIGTERM.
    std::signal(SIGINT, RequestStop);
#else
    // No SA_RESTART: Ctrl+C also ends a blocking read, such as a label prompt
    // that waits for a line.
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

bool StopRequested()
{
    return stopRequested != 0;
}

}  // namespace cli
