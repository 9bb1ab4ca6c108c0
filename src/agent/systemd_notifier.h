#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <string>

namespace agent {

// Tells systemd how the service is (a Type=notify unit): ready, reloading,
// stopping, a status line, and the watchdog's ping. Without NOTIFY_SOCKET
// in the environment every call does nothing.
//
// The ping is sent from the event loop at half the watchdog's time, and only
// while `healthy` says so: a loop that no longer turns, or a part that died
// beside it, lets systemd restart the service.
class SystemdNotifier : public QObject {
    Q_OBJECT
public:
    using HealthCheck = std::function<bool(std::string* why)>;

    explicit SystemdNotifier(HealthCheck healthy, QObject* parent = nullptr);

    void Ready(const std::string& status);
    void Reloading();
    void Stopping();
    void Status(const std::string& status);

private:
    void Ping();

    HealthCheck healthy_;
    QTimer watchdog_;
    bool unhealthyLogged_ = false;
};

}  // namespace agent
