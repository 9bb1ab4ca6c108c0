/*
 * Carries signals from the handler to the event loop through a pipe. The constructor makes the
 * pipe, watches its read end and then installs the handlers; WriteSignalNumber puts a byte in, and
 * OnReadable takes it out and emits the Qt signal. The destructor undoes this in reverse.
 */
#include "agent/signal_events.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

namespace agent {

namespace {

// At file scope, since a signal handler is given no object; -1 means not open.
int pipeEnds[2] = {-1, -1};

void WriteSignalNumber(int signalNumber)
{
    // write may change errno under the code that was interrupted.
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a wake-up: losing this byte loses nothing.
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &number, 1);
    errno = savedErrno;
}

void Handle(int signalNumber, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signalNumber, &action, nullptr);
}

}  // namespace

SignalEvents::SignalEvents(QObject* parent) : QObject(parent)
{
    // Non-blocking, so a full pipe cannot stall the handler.
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("pv28d4n-agent: signal pipe");
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(pipeEnds[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &SignalEvents::OnReadable);
    for (const int signalNumber : {SIGHUP, SIGTERM, SIGINT})
        Handle(signalNumber, WriteSignalNumber);
}

SignalEvents::~SignalEvents()
{
    // Default actions come back first, so that a later signal does not write to a closed
    // descriptor.
    for (const int signalNumber : {SIGHUP, SIGTERM, SIGINT})
        Handle(signalNumber, SIG_DFL);
    notifier_.reset();
    for (int& end : pipeEnds) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
}

void SignalEvents::OnReadable()
{
    // Up to 64 signals a read; more keep the pipe readable and bring another call.
    unsigned char numbers[64];
    const ssize_t count = ::read(pipeEnds[0], numbers, sizeof numbers);
    for (ssize_t i = 0; i < count; ++i) {
        if (numbers[i] == SIGHUP)
            emit ReloadRequested();
        else
            emit StopRequested(numbers[i]);
    }
}

}  // namespace agent
