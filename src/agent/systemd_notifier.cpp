/*
 * Sends state lines to systemd through sd_notify. The constructor starts a timer for Ping only if
 * systemd asks for watchdog pings. Each Ping first runs the health check, and a failed check
 * withholds the message.
 */
#include "agent/systemd_notifier.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <chrono>

#include "agent/agent_log.h"

namespace agent {

namespace {

void Notify(const std::string& state)
{
    ::sd_notify(0, state.c_str());
}

}  // namespace

SystemdNotifier::SystemdNotifier(HealthCheck healthy, QObject* parent) : QObject(parent), healthy_(std::move(healthy))
{
    std::uint64_t microseconds = 0;
    if (::sd_watchdog_enabled(0, &microseconds) <= 0 || microseconds == 0)
        return;
    // A watchdog time of 30 s gives a ping every 15000 ms.
    const auto half = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::microseconds(microseconds / 2));
    // Below 2 ms the half rounds to 0, and a zero timer would fire on every turn of the loop.
    watchdog_.setInterval(std::max(half, std::chrono::milliseconds(1)));
    connect(&watchdog_, &QTimer::timeout, this, &SystemdNotifier::Ping);
    watchdog_.start();
}

void SystemdNotifier::Ready(const std::string& status)
{
    Notify("READY=1\nSTATUS=" + status);
}

// systemd counts the reload as done at the next READY=1, so Ready must follow.
void SystemdNotifier::Reloading()
{
    Notify("RELOADING=1");
}

void SystemdNotifier::Stopping()
{
    Notify("STOPPING=1");
}

void SystemdNotifier::Status(const std::string& status)
{
    Notify("STATUS=" + status);
}

void SystemdNotifier::Ping()
{
    std::string why;
    if (healthy_ && !healthy_(&why)) {
        // Logged for the first failure only; the flag is not cleared when the check passes again.
        if (!unhealthyLogged_)
            qCCritical(lcAgent, "no more watchdog pings, so that systemd restarts the service: %s", why.c_str());
        unhealthyLogged_ = true;
        return;
    }
    Notify("WATCHDOG=1");
}

}  // namespace agent
