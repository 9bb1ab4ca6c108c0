#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QSerialPort>
#include <QString>

#include "link/serial_component.h"

class QSocketNotifier;
class QTimer;

namespace seriallink {

// The serial component on Qt SerialPort. Port n is the device that
// DeviceForComPort(n) names when the port is opened. Received bytes are kept
// in a bounded buffer of our own; events are delivered through OnComm on the
// object's thread, one at a time.
class MSComm : public SerialComponent {
    Q_OBJECT
public:
    static constexpr int kInBufferSize = 64 * 1024;
    // How often a lost device is looked for.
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
    void SetSThreshold(int threshold) override { sThreshold_ = threshold; }
    int SThreshold() const { return sThreshold_; }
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
    bool OpenPort();
    void ClosePort();
    bool ApplySettings(const QString& settings);
    void OnReadyRead();
    void OnPortError(QSerialPort::SerialPortError error);
    void OnDeviceLost();
    void LookForReturnedDevice();
    void Store(const QByteArray& bytes);
    bool ReceiveDue() const;
    void RaiseReceiveIfDue();
    void Raise(int kind);
    void TakeBytesHeldByPort();
    int BytesHeldByKernel() const;
    void TakeBytesHeldByKernel();
    void ArmReadThreshold();
    void SetKernelReadMinimum(int minimum);
    void HoldReadsForLineTime(qsizetype requestBytes);
    void EndReadHold();
    void RecordOpenFailure(const QString& device, const QString& text);

    struct OpenFailure {
        QString device;
        QString text;
    };

    QSerialPort* port_;
    QSocketNotifier* hangupNotifier_ = nullptr;
    QTimer* returnWatch_;
    QTimer* readHold_;
    QPointer<QSocketNotifier> heldReadNotifier_;
    QString openedDevice_;
    QString lostDevice_;
    int commPort_ = 1;
    QString settings_ = QStringLiteral("9600,N,8,1");
    int inputMode_ = comInputModeText;
    int inputLen_ = 0;
    int sThreshold_ = 0;
    int rThreshold_ = 0;
    int commEvent_ = comEvNone;
    QString lastError_;
    QByteArray buffer_;
    bool overflowReported_ = false;
    bool delivering_ = false;
    bool takingHeldBytes_ = false;
    int kernelReadMinimum_ = 0;  // VMIN last set on the descriptor; 0 while unknown
    QList<int> pendingEvents_;
    QMap<int, OpenFailure> openFailures_;
};

}  // namespace seriallink
