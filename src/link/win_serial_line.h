#pragma once

#include <QByteArray>
#include <memory>

#include "link/byte_line.h"

class QWinEventNotifier;

namespace seriallink {

// What a Windows error code means for a serial port that would not open or
// stopped working.
LineFailureKind KindOfWindowsError(unsigned long error);

// The path CreateFile opens for a port name: "COM12" becomes "\\.\COM12"
// (the only form that reaches ports above COM9); a path given in full stays.
QString WindowsDevicePath(const QString& device);

// A serial port through Win32: 8N1 or as the settings say, no flow control,
// DTR asserted and RTS not. Reads and writes are overlapped: a read of one
// byte waits all the time the port is open, and its end, like the end of each
// write, wakes the event loop through a QWinEventNotifier, so nothing ever
// blocks. Opens at once.
class WinSerialLine : public ByteLine {
    Q_OBJECT
public:
    WinSerialLine(const QString& device, QObject* parent);
    ~WinSerialLine() override;

    LineAddress Address() const override { return SerialAddress{device_}; }
    void Open(const LineSettings& settings) override;
    void Close() override;
    State CurrentState() const override;
    bool ApplySettings(const LineSettings& settings) override;

    bool Write(const QByteArray& bytes) override;
    qint64 BytesToWrite() const override { return writing_.size() + queued_.size(); }
    void DiscardOutput() override;
    qint64 BytesAvailable() const override { return received_.size(); }
    QByteArray ReadAll() override;
    void DiscardInput() override;
    QString ErrorString() const override { return errorString_; }

    bool Returned() override;

private:
    struct Port;

    bool SetPortSettings(const LineSettings& settings);
    unsigned long StartReading();  // 0, or the system's error
    void OnReadDone();
    bool ReadWhatCame();
    bool StartWrite();
    void OnWriteDone();
    void Fail(unsigned long error);

    QString device_;
    std::unique_ptr<Port> port_;
    QWinEventNotifier* readNotifier_ = nullptr;
    QWinEventNotifier* writeNotifier_ = nullptr;
    QByteArray received_;
    QByteArray writing_;  // handed to WriteFile, not yet written
    QByteArray queued_;   // waits for the write before it
    QString errorString_;
};

}  // namespace seriallink
