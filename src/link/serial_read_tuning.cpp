#include "link/serial_read_tuning.h"

#include <QSerialPort>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <sys/ioctl.h>
#include <termios.h>

namespace seriallink {

SerialReadTuning::SerialReadTuning(QSerialPort& port) : QObject(&port), port_(port), readHold_(new QTimer(this))
{
    readHold_->setSingleShot(true);
    readHold_->setTimerType(Qt::PreciseTimer);
    connect(readHold_, &QTimer::timeout, this, &SerialReadTuning::EndReadHold);
}

// A line delivers a reply byte by byte. The terminal's read minimum (VMIN,
// with VTIME 0) makes the kernel hold the bytes back until the threshold can
// be reached, so that a reply wakes us once instead of once a byte. Qt
// SerialPort has no setting for it: it is set on the descriptor Qt opened,
// and Qt's own setters keep what they do not change.
void SerialReadTuning::SetReadMinimum(int bytes)
{
    const int minimum = std::clamp(bytes, 1, 255);
    if (!port_.isOpen() || minimum == readMinimum_)
        return;
    const int descriptor = port_.handle();
    termios tio{};
    if (tcgetattr(descriptor, &tio) != 0)
        return;
    tio.c_cc[VMIN] = static_cast<cc_t>(minimum);
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(descriptor, TCSANOW, &tio) == 0)
        readMinimum_ = minimum;
}

// The bytes that the read minimum holds back. Those that complete it are on
// their way to Qt, like every byte with a minimum of 1, and are counted once
// Qt has read them.
int SerialReadTuning::BytesHeldBack() const
{
    int queued = 0;
    if (readMinimum_ <= 1 || !port_.isOpen() || ioctl(port_.handle(), TIOCINQ, &queued) != 0)
        return 0;
    return std::min(queued, readMinimum_ - 1);
}

// Qt reads the held bytes (a read of our own could leave Qt's read notifier
// to find nothing and report a read error); the readyRead that comes with
// them is not to be answered.
void SerialReadTuning::TakeHeldBytes()
{
    if (BytesHeldBack() == 0)
        return;
    SetReadMinimum(1);
    takingHeldBytes_ = true;
    port_.waitForReadyRead(0);
    takingHeldBytes_ = false;
}

// The kernel wakes a thread that waits on a terminal at every byte that
// arrives, even while the read minimum is not reached. Qt's read notifier (a
// child of the port: Qt has no setting for it) is switched off for a time in
// which a reply cannot be complete; a reply that comes faster (a
// pseudo-terminal has no rate) waits at most that long.
void SerialReadTuning::HoldReads(std::chrono::milliseconds time)
{
    if (readHold_->isActive() || time < std::chrono::milliseconds::zero())
        return;
    QSocketNotifier* notifier = nullptr;
    for (QSocketNotifier* child : port_.findChildren<QSocketNotifier*>(Qt::FindDirectChildrenOnly)) {
        if (child->type() == QSocketNotifier::Read && child->isEnabled())
            notifier = child;
    }
    if (!notifier)
        return;
    heldReadNotifier_ = notifier;
    notifier->setEnabled(false);
    readHold_->start(time);
}

void SerialReadTuning::EndReadHold()
{
    readHold_->stop();
    if (heldReadNotifier_ && port_.isOpen())
        heldReadNotifier_->setEnabled(true);
    heldReadNotifier_ = nullptr;
}

}  // namespace seriallink
