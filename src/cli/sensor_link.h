#pragma once

#include <QByteArray>
#include <QSerialPort>
#include <QString>
#include <chrono>
#include <optional>

#include "protocol/frame.h"
#include "protocol/reply_check.h"

namespace cli {

// One request and what came back for it, after the retries.
struct Exchange {
    QByteArray reply;  // of the last try
    protocol::ReplyCheck check;
    int tries = 0;
    std::chrono::microseconds latency{0};  // from the last request's write to its reply's last byte

    bool Answered() const { return check.FirstFault() == protocol::ReplyFault::None; }
};

// The serial line to the sensor, as a Modbus master that waits for each reply.
class SensorLink {
public:
    SensorLink(int baud, std::optional<int> timeoutMs, int retries, bool verbose);

    // Opens a device path or COMn; the reason it cannot be opened otherwise.
    std::optional<QString> Open(const QString& port);
    void Close();
    const QString& Device() const { return device_; }

    // Sends the request and waits for its reply; tries again after no reply
    // or a reply that is cut short or damaged on the line.
    Exchange Transact(const protocol::Frame& request);

    // Sends the bytes as they are and takes what comes until the awaited
    // length (when `expected` is known) or a silence after the first byte.
    QByteArray SendRaw(const QByteArray& bytes, const std::optional<protocol::ExpectedReply>& expected);

    std::chrono::milliseconds TimeoutFor(std::size_t requestBytes, std::size_t replyBytes) const;

private:
    QByteArray TryOnce(const QByteArray& request, const protocol::ExpectedReply& expected,
                       std::chrono::milliseconds timeout, std::chrono::microseconds& latency);
    void Discard();
    void WaitForSilence();
    void Log(const char* direction, const QByteArray& bytes);

    QSerialPort port_;
    QString device_;
    int baud_;
    std::optional<int> timeoutMs_;
    int retries_;
    bool verbose_;
};

// The device a port argument names: COMn resolved as the window resolves it,
// anything else taken as a path. Empty when COMn stands for no port.
QString ResolvePort(const QString& port);

}  // namespace cli
