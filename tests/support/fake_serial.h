/*
 * Stands in for a serial port so that link code can be tested in one thread and without a device.
 * The code under test sets up and drives it through the SerialComponent interface, while the test
 * feeds it through Receive() or RaiseEvent() and looks at what was written. Events are emitted
 * straight from those two calls, after the event code is stored, so a handler can read CommEvent()
 * at once.
 */
#pragma once

#include <QList>

#include "link/serial_component.h"

// A serial component without a line: records what is written and delivers
// bytes or events on request, with the receive-threshold rule of the real one.
class FakeSerial : public seriallink::SerialComponent {
    Q_OBJECT
public:
    bool SetCommPort(int port) override;
    int CommPort() const override { return commPort_; }
    bool SetSettings(const QString& settings) override;
    QString Settings() const override { return settings_; }
    bool PortOpen() const override { return open_; }
    bool SetPortOpen(bool open) override;
    void SetInputMode(int mode) override { inputMode_ = mode; }
    int InputMode() const override { return inputMode_; }
    void SetInputLen(int length) override { inputLen_ = length; }
    int InputLen() const override { return inputLen_; }
    void SetInBufferCount(int count) override;
    int InBufferCount() const override { return static_cast<int>(buffer_.size()); }
    void SetOutBufferCount(int) override {}
    // Output is recorded at once, so nothing is ever waiting to be sent.
    int OutBufferCount() const override { return 0; }
    void SetSThreshold(int threshold) override { sThreshold_ = threshold; }
    void SetRThreshold(int threshold) override { rThreshold_ = threshold; }
    int RThreshold() const override { return rThreshold_; }
    bool Output(const QByteArray& bytes) override;
    QByteArray Input() override;
    int CommEvent() const override { return commEvent_; }
    QString LastErrorText() const override { return QStringLiteral("refused by the test"); }

    // Test controls.
    void Receive(const QByteArray& bytes);  // raises OnComm when the threshold is reached
    // Stores and signals the given event without touching the buffer or checking that the port is
    // open.
    void RaiseEvent(int kind);
    // One entry per accepted Output() call, so a test can check how the bytes were split into
    // writes. It survives closing the port.
    QList<QByteArray> written;
    // Affects opening only; closing still succeeds.
    bool refuseOpen = false;
    bool refuseOutput = false;

private:
    int commPort_ = 1;
    QString settings_ = QStringLiteral("9600,N,8,1");
    bool open_ = false;
    int inputMode_ = 0;
    int inputLen_ = 0;
    int sThreshold_ = 0;
    // At 0, Receive() fills the buffer without raising an event.
    int rThreshold_ = 0;
    int commEvent_ = 0;
    QByteArray buffer_;
};
