/*
 * Switches off a device's enabled read notifier and starts a single-shot timer whose timeout calls
 * End, which switches it on again. End can also be called early to cut a hold short, and does no
 * harm when none runs.
 */
#include "link/read_notifier_hold.h"

#include <QSocketNotifier>
#include <QTimer>

namespace seriallink {

ReadNotifierHold::ReadNotifierHold(std::function<bool()> deviceOpen, QObject* parent)
    : QObject(parent), deviceOpen_(std::move(deviceOpen)), timer_(new QTimer(this))
{
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, &ReadNotifierHold::End);
}

void ReadNotifierHold::Start(QObject& device, std::chrono::milliseconds time)
{
    if (timer_->isActive() || time < std::chrono::milliseconds::zero())
        return;
    QSocketNotifier* notifier = nullptr;
    for (QSocketNotifier* child : device.findChildren<QSocketNotifier*>()) {
        if (child->type() == QSocketNotifier::Read && child->isEnabled())
            notifier = child;
    }
    if (!notifier)
        return;
    held_ = notifier;
    notifier->setEnabled(false);
    timer_->start(time);
}

void ReadNotifierHold::End()
{
    timer_->stop();
    // held_ turns null if the notifier was deleted meanwhile; a closed device's notifier stays
    // off.
    if (held_ && deviceOpen_())
        held_->setEnabled(true);
    held_ = nullptr;
}

}  // namespace seriallink
