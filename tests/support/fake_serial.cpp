/*
 * Keeps received bytes in one memory buffer: Receive() fills it, Input() takes from its front, and
 * closing the port or setting the input count to 0 empties it.
 */
#include "fake_serial.h"

bool FakeSerial::SetCommPort(int port)
{
    if (open_ || port < 1 || port > 255)
        return false;
    commPort_ = port;
    return true;
}

bool FakeSerial::SetSettings(const QString& settings)
{
    settings_ = settings;
    return true;
}

bool FakeSerial::SetPortOpen(bool open)
{
    if (open && refuseOpen)
        return false;
    open_ = open;
    if (!open)
        buffer_.clear();
    return true;
}

void FakeSerial::SetInBufferCount(int count)
{
    if (count == 0)
        buffer_.clear();
}

bool FakeSerial::Output(const QByteArray& bytes)
{
    if (!open_ || refuseOutput)
        return false;
    written.append(bytes);
    return true;
}

QByteArray FakeSerial::Input()
{
    // A length of 0 takes everything. With a length of 4 and ten bytes waiting, four are taken and
    // six stay.
    const qsizetype take = inputLen_ > 0 ? qMin<qsizetype>(inputLen_, buffer_.size()) : buffer_.size();
    const QByteArray taken = buffer_.left(take);
    buffer_.remove(0, take);
    return taken;
}

void FakeSerial::Receive(const QByteArray& bytes)
{
    buffer_.append(bytes);
    // Checked once per call, so a single large delivery raises one event, however far it passes
    // the threshold.
    if (rThreshold_ > 0 && buffer_.size() >= rThreshold_)
        RaiseEvent(seriallink::comEvReceive);
}

void FakeSerial::RaiseEvent(int kind)
{
    commEvent_ = kind;
    emit OnComm();
}
