#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace agent {

// SIGHUP, SIGTERM and SIGINT as Qt signals on the event loop. The handler
// only writes the signal's number to a pipe; everything else happens here,
// where any call is allowed. One object a process.
class SignalEvents : public QObject {
    Q_OBJECT
public:
    explicit SignalEvents(QObject* parent = nullptr);
    ~SignalEvents() override;

signals:
    void ReloadRequested();
    void StopRequested(int signalNumber);

private:
    void OnReadable();

    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace agent
