#include "link/serial_read_tuning.h"

#include <QSerialPort>
#include <algorithm>
#include <sys/ioctl.h>
#include <termios.h>

#include "link/read_notifier_hold.h"

namespace seriallink {

SerialReadTuning::SerialReadTuning(QSerialPort& port)
    : QObject(&port), port_(port), readHold_(new ReadNotifierHold([&port] { return port.isOpen(); }, this))
{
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

void SerialReadTuning::HoldReads(std::chrono::milliseconds time)
{
    readHold_->Start(port_, time);
}

void SerialReadTuning::EndReadHold()
{
    readHold_->End();
}

}  // namespace seriallink
