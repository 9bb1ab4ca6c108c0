// The serial component's receive side: the bounded buffer, the receive
// threshold and the delivery of events.
#include <algorithm>

#include "link/ms_comm.h"
#include "link/serial_log.h"

namespace seriallink {

void MSComm::ResetReceive()
{
    buffer_.clear();
    overflowReported_ = false;
}

void MSComm::SetInputLen(int length)
{
    inputLen_ = qMax(0, length);
}

void MSComm::SetInBufferCount(int count)
{
    if (count != 0)
        return;
    ResetReceive();
    if (PortOpen())
        Line()->DiscardInput();
    ArmReadThreshold();
}

void MSComm::SetRThreshold(int threshold)
{
    rThreshold_ = qMax(0, threshold);
    ArmReadThreshold();
}

int MSComm::InBufferCount() const
{
    return static_cast<int>(qMin<qsizetype>(buffer_.size() + BytesHeldByKernel(), kInBufferSize));
}

QByteArray MSComm::Input()
{
    TakeBytesHeldByKernel();
    const qsizetype take = inputLen_ > 0 ? qMin<qsizetype>(inputLen_, buffer_.size()) : buffer_.size();
    const QByteArray taken = buffer_.left(take);
    buffer_.remove(0, take);
    if (buffer_.size() < kInBufferSize)
        overflowReported_ = false;
    ArmReadThreshold();
    return taken;
}

// A look must leave the reply to the window: bytes it takes from the kernel
// that reach the threshold are announced as if the read notifier had brought
// them, once the caller's look is over.
QByteArray MSComm::PeekInput()
{
    const bool dueBefore = ReceiveDue();
    TakeBytesHeldByKernel();
    ArmReadThreshold();
    if (!dueBefore && ReceiveDue())
        QMetaObject::invokeMethod(this, &MSComm::RaiseReceiveIfDue, Qt::QueuedConnection);
    return buffer_;
}

void MSComm::RaiseReceiveIfDue()
{
    if (ReceiveDue())
        Raise(comEvReceive);
}

void MSComm::OnBytesArrived()
{
    const QByteArray arrived = Line()->ReadAll();
    if (arrived.isEmpty())
        return;
    qCDebug(lcSerial) << "in" << arrived.toHex(' ');
    Store(arrived);
    if (ReceiveDue())
        Raise(comEvReceive);
}

void MSComm::Store(const QByteArray& bytes)
{
    const qsizetype room = kInBufferSize - buffer_.size();
    buffer_.append(bytes.left(room));
    ArmReadThreshold();
    if (bytes.size() <= room)
        return;
    // One event per overflow: the next comes only after the buffer had room again.
    if (!overflowReported_) {
        overflowReported_ = true;
        Raise(comEventRxOver);
    }
}

bool MSComm::ReceiveDue() const
{
    return rThreshold_ > 0 && buffer_.size() >= rThreshold_;
}

// Events raised while a handler runs (it may have opened a nested event loop)
// wait until it returns, so that handlers never overlap.
void MSComm::Raise(int kind)
{
    qCDebug(lcSerial) << "event" << kind;
    pendingEvents_.append(kind);
    if (delivering_)
        return;
    delivering_ = true;
    while (!pendingEvents_.isEmpty()) {
        const int next = pendingEvents_.takeFirst();
        // The handler before may already have taken the bytes.
        if (next == comEvReceive && !ReceiveDue())
            continue;
        commEvent_ = next;
        emit OnComm();
        if (pendingEvents_.isEmpty())
            TakeBytesHeldByPort();
    }
    delivering_ = false;
}

// Qt does not announce bytes that came in during a nested event loop inside
// our handler; fetch them once the handler is done.
void MSComm::TakeBytesHeldByPort()
{
    if (PortOpen() && Line()->BytesAvailable() > 0)
        OnBytesArrived();
}

// Bytes the line's read minimum holds back count as buffered.
int MSComm::BytesHeldByKernel() const
{
    return PortOpen() ? Line()->BytesHeldBack() : 0;
}

// Taking input takes what the kernel holds below the threshold as well.
void MSComm::TakeBytesHeldByKernel()
{
    if (BytesHeldByKernel() == 0)
        return;
    Line()->TakeHeldBytes();
    if (PortOpen())
        Store(Line()->ReadAll());
}

// The line hands the bytes over once the threshold can be reached. Without a
// threshold every byte is taken at once, so the count and an overflow are
// seen as before.
void MSComm::ArmReadThreshold()
{
    if (!PortOpen())
        return;
    const qsizetype missing = rThreshold_ > 0 ? rThreshold_ - buffer_.size() : 1;
    Line()->SetReadMinimum(static_cast<int>(std::clamp<qsizetype>(missing, 1, 255)));
}

}  // namespace seriallink
