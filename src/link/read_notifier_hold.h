#pragma once

#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>

class QSocketNotifier;
class QTimer;

namespace seriallink {

// The kernel wakes a thread that waits on a descriptor at every byte that
// arrives. For a time in which a reply cannot be complete, the read notifier
// that Qt keeps for a device (Qt has no setting for it: it is found among the
// device's children) is switched off, and on again when the time is up. A
// reply that comes faster (a pseudo-terminal or a network has no rate) waits
// at most that long.
class ReadNotifierHold : public QObject {
    Q_OBJECT
public:
    // `deviceOpen` says whether the notifier's descriptor is still worth
    // watching when the hold ends.
    ReadNotifierHold(std::function<bool()> deviceOpen, QObject* parent);

    // Nothing while a hold runs, or when `device` has no read notifier on.
    void Start(QObject& device, std::chrono::milliseconds time);
    void End();

private:
    std::function<bool()> deviceOpen_;
    QTimer* timer_;
    QPointer<QSocketNotifier> held_;
};

}  // namespace seriallink
