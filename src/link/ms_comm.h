#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include "link/byte_line.h"
#include "link/line_opener.h"
#include "link/serial_component.h"

class QTimer;

namespace seriallink {

// The window's serial component on a byte line. Port n is the line that
// DeviceForComPort(n) names when the port is opened: a serial device, or a
// serial device server (tcp://HOST:PORT). Received bytes are kept in a
// bounded buffer of our own; events are delivered through OnComm on the
// object's thread, one at a time.
//
// A serial port opens at once or not at all. A server's connection is made
// on the event loop: the port counts as open at once, requests wait until the
// connection is made, and a connection that cannot be made is a lost line,
// as a device that goes away is, and comes back the same way.
class MSComm : public SerialComponent {
    Q_OBJECT
public:
    static constexpr int kInBufferSize = 64 * 1024;
    // How often a lost line is looked for.
    static constexpr int kReturnWatchMs = 200;

    explicit MSComm(QObject* parent = nullptr);
    ~MSComm() override;

    bool SetCommPort(int port) override;
    int CommPort() const override { return commPort_; }
    bool SetSettings(const QString& settings) override;
    QString Settings() const override { return settings_; }

    bool PortOpen() const override;
    bool SetPortOpen(bool open) override;

    void SetInputMode(int mode) override { inputMode_ = mode; }
    int InputMode() const override { return inputMode_; }
    void SetInputLen(int length) override;
    int InputLen() const override { return inputLen_; }
    void SetInBufferCount(int count) override;
    int InBufferCount() const override;
    void SetOutBufferCount(int count) override;
    int OutBufferCount() const override;
    // Nothing is ever sent in events: the threshold is accepted and has no effect.
    void SetSThreshold(int) override {}
    void SetRThreshold(int threshold) override;
    int RThreshold() const override { return rThreshold_; }

    bool Output(const QByteArray& bytes) override;
    QByteArray Input() override;
    // The buffered bytes, left in place: the next Input or discard still sees them.
    QByteArray PeekInput();
    int CommEvent() const override { return commEvent_; }
    QString LastErrorText() const override { return lastError_; }

    // Why COMn could not be opened the last time it was tried, for as long as
    // it stands for the same device and has not been opened since; empty
    // otherwise.
    QString OpenFailureNote(int commPort, const QString& device) const;

private:
    // Port lifetime
    ByteLine* Line() const { return opener_->Line(); }
    bool OpenPort();
    void NotePortFailure(const PortLine& port);
    void ClosePort();
    void OnLineOpened();
    void OnLineOpenFailed(const LineFailure& failure);
    void OnLineLost();
    void LookForReturnedDevice();
    void RecordOpenFailure(const QString& device, const QString& text);
    void HoldReadsForLineTime(qsizetype requestBytes);

    // Receive buffer and events
    void ResetReceive();
    void OnBytesArrived();
    void Store(const QByteArray& bytes);
    bool ReceiveDue() const;
    void RaiseReceiveIfDue();
    void Raise(int kind);
    void TakeBytesHeldByPort();
    int BytesHeldByKernel() const;
    void TakeBytesHeldByKernel();
    void ArmReadThreshold();

    struct OpenFailure {
        QString device;
        QString text;
    };

    int commPort_ = 1;
    LineOpener* opener_;
    QTimer* returnWatch_;
    bool openingAtOnce_ = false;
    QString settings_ = QStringLiteral("9600,N,8,1");
    int inputMode_ = comInputModeText;
    int inputLen_ = 0;
    int rThreshold_ = 0;
    int commEvent_ = comEvNone;
    QString lastError_;
    QByteArray buffer_;
    bool overflowReported_ = false;
    bool delivering_ = false;
    QList<int> pendingEvents_;
    QMap<int, OpenFailure> openFailures_;
};

}  // namespace seriallink
