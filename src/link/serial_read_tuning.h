#pragma once

#include <QObject>
#include <chrono>

class QSerialPort;

namespace seriallink {

class ReadNotifierHold;

// Fewer wake-ups for a reply on a serial port that Qt SerialPort opened: the
// terminal's read minimum (VMIN) and a hold on Qt's read notifier. Qt has no
// setting for either, so both work on what Qt opened.
class SerialReadTuning : public QObject {
    Q_OBJECT
public:
    explicit SerialReadTuning(QSerialPort& port);

    // The port was opened, or Qt may have rewritten the terminal's settings.
    void Forget() { readMinimum_ = 0; }
    void SetReadMinimum(int bytes);
    int BytesHeldBack() const;
    void TakeHeldBytes();
    bool TakingHeldBytes() const { return takingHeldBytes_; }
    void HoldReads(std::chrono::milliseconds time);
    void EndReadHold();

private:
    QSerialPort& port_;
    ReadNotifierHold* readHold_;
    int readMinimum_ = 0;  // VMIN last set on the descriptor; 0 while unknown
    bool takingHeldBytes_ = false;
};

}  // namespace seriallink
