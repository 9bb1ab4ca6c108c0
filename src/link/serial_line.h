/*
 * Wraps one QSerialPort as a ByteLine. Open emits Opened or OpenFailed before it returns, and
 * incoming data is announced by BytesArrived except while the tuning object takes held bytes. Read
 * errors and the hang-up notifier both lead to OnHangUp, which closes the port before it emits
 * Lost, so a second report of the same loss finds it closed and does nothing.
 */
#pragma once

#include <QSerialPort>

#include "link/byte_line.h"

class QSocketNotifier;

namespace seriallink {

class SerialReadTuning;

// A serial device through Qt SerialPort, 8N1 or as the settings say, no flow
// control, DTR asserted and RTS not. Opens at once.
class SerialLine : public ByteLine {
    Q_OBJECT
public:
    SerialLine(const QString& device, QObject* parent);
    ~SerialLine() override;

    LineAddress Address() const override { return SerialAddress{device_}; }
    void Open(const LineSettings& settings) override;
    void Close() override;
    State CurrentState() const override { return port_->isOpen() ? State::Open : State::Closed; }
    bool ApplySettings(const LineSettings& settings) override;

    bool Write(const QByteArray& bytes) override;
    qint64 BytesToWrite() const override { return port_->bytesToWrite(); }
    void DiscardOutput() override;
    qint64 BytesAvailable() const override { return port_->bytesAvailable(); }
    QByteArray ReadAll() override { return port_->readAll(); }
    void DiscardInput() override;
    QString ErrorString() const override { return port_->errorString(); }

    bool Returned() override;

    void SetReadMinimum(int bytes) override;
    int BytesHeldBack() const override;
    void TakeHeldBytes() override;
    void HoldReads(std::chrono::milliseconds time) override;

private:
    bool SetPortSettings(const LineSettings& settings);
    void OnReadyRead();
    void OnPortError(QSerialPort::SerialPortError error);
    void OnHangUp();

    QString device_;
    QSerialPort* port_;
    // A child of port_, which deletes it.
    SerialReadTuning* tuning_;
    QSocketNotifier* hangupNotifier_ = nullptr;
    // Set by OnHangUp and cleared by the next successful Open; while set, Returned refuses a
    // /dev/pts/ name.
    bool lost_ = false;
};

}  // namespace seriallink
