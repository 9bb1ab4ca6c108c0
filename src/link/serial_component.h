#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

namespace seriallink {

// Kinds of serial event, as CommEvent reports them: the ones Qt SerialPort
// lets us notice (it reports no break, framing or parity errors).
enum CommEventKind : int {
    comEvNone = 0,
    comEvReceive = 2,
    comEventRxOver = 1008,
    // The device went away (adapter unplugged, pty closed): the port has been closed.
    comEventDeviceLost = 1100,
};

enum InputModeKind : int { comInputModeText = 0, comInputModeBinary = 1 };

// The members of the serial component that start-up and the request engine rely
// on. Setters that the component may refuse report it; callers that follow the
// "skip a failing step" rule ignore the result on purpose.
class SerialComponent : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~SerialComponent() override = default;

    virtual bool SetCommPort(int port) = 0;  // refused while open or outside 1..255
    virtual int CommPort() const = 0;
    virtual bool SetSettings(const QString& settings) = 0;  // "9600,N,8,1"
    virtual QString Settings() const = 0;

    virtual bool PortOpen() const = 0;
    virtual bool SetPortOpen(bool open) = 0;

    virtual void SetInputMode(int mode) = 0;
    virtual int InputMode() const = 0;
    virtual void SetInputLen(int length) = 0;  // 0: Input returns everything buffered
    virtual int InputLen() const = 0;
    virtual void SetInBufferCount(int count) = 0;  // 0 discards buffered input
    virtual int InBufferCount() const = 0;
    virtual void SetOutBufferCount(int count) = 0;  // 0 discards unsent output
    virtual int OutBufferCount() const = 0;
    virtual void SetSThreshold(int threshold) = 0;
    virtual void SetRThreshold(int threshold) = 0;  // 0: no receive events
    virtual int RThreshold() const = 0;

    virtual bool Output(const QByteArray& bytes) = 0;  // false when refused
    virtual QByteArray Input() = 0;                    // takes InputLen bytes (all when 0)
    virtual int CommEvent() const = 0;                 // kind of the event being delivered

    // Why the last refused operation failed, for the operator's message.
    virtual QString LastErrorText() const = 0;

signals:
    void OnComm();
    // The port closed when its device went away (comEventDeviceLost) names a device again (the same path, or
    // the same COM entry resolving to one): it can be opened again. Raised
    // again and again until the port is open or another port is chosen.
    void DeviceReturned();
};

}  // namespace seriallink
