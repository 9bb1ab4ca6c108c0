#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <chrono>

#include "link/line_address.h"
#include "link/line_settings.h"

namespace seriallink {

// Why a line could not be opened, or why it was lost.
enum class LineFailureKind {
    NoSuchPort,    // COMn stands for no device now
    Unreadable,    // the address as written cannot be read (a mistake in writing it)
    Malformed,     // the system takes the address for no valid device name
    Absent,        // no such device, or a host name that does not resolve
    Busy,          // another program holds the device
    NoPermission,  // this user may not open the device
    Refused,       // the server refused the connection, or closed it
    Unreachable,   // no route to the host
    TimedOut,      // the server did not answer the connection in time
    Other,
};

struct LineFailure {
    LineFailureKind kind = LineFailureKind::Other;
    QString text;  // the system's own words, for the details
};

// A byte line between this program and the RS-485 bus: a serial device, or a
// serial device server reached over TCP. Open() reports through Opened or
// OpenFailed: at once, before it returns, where the outcome is known at once
// (a serial device), otherwise from the event loop (a TCP connection). Bytes
// written while the line is still opening wait until it is open. A line that
// is lost (device unplugged, connection dropped) closes itself and reports
// Lost; Returned() tells whether it could be opened again.
class ByteLine : public QObject {
    Q_OBJECT
public:
    enum class State { Closed, Opening, Open };

    using QObject::QObject;
    ~ByteLine() override = default;

    virtual LineAddress Address() const = 0;
    virtual void Open(const LineSettings& settings) = 0;
    virtual void Close() = 0;
    virtual State CurrentState() const = 0;
    bool IsOpen() const { return CurrentState() != State::Closed; }
    // Refused while closed.
    virtual bool ApplySettings(const LineSettings& settings) = 0;

    virtual bool Write(const QByteArray& bytes) = 0;  // false when refused; errorString() says why
    virtual qint64 BytesToWrite() const = 0;
    virtual void DiscardOutput() = 0;
    virtual qint64 BytesAvailable() const = 0;
    virtual QByteArray ReadAll() = 0;
    virtual void DiscardInput() = 0;
    virtual QString ErrorString() const = 0;

    // Looked at every so often after the line was lost or could not be opened:
    // whether Open() would now succeed.
    virtual bool Returned() = 0;

    // Tuning of a line whose kernel holds bytes back. A line without it hands
    // every byte over as it comes, and these do nothing.
    // Bytes are handed over once this many have come (1 to 255).
    virtual void SetReadMinimum(int /*bytes*/) {}
    // Bytes that have come but are held below the read minimum.
    virtual int BytesHeldBack() const { return 0; }
    // Makes the held bytes available to ReadAll, without BytesArrived.
    virtual void TakeHeldBytes() {}

    // No wake-up for arriving bytes for this long: they cannot be complete
    // sooner. A line that cannot hold its reads does nothing.
    virtual void HoldReads(std::chrono::milliseconds /*time*/) {}

signals:
    void Opened();
    void OpenFailed(const seriallink::LineFailure& failure);
    void BytesArrived();
    void Lost(const seriallink::LineFailure& failure);
};

// A closed line of the kind the address names, owned by `parent`.
ByteLine* MakeByteLine(const LineAddress& address, QObject* parent);

}  // namespace seriallink

Q_DECLARE_METATYPE(seriallink::LineFailure)
