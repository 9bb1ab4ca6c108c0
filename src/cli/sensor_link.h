#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

#include "link/line_opener.h"
#include "master/modbus_master.h"
#include "protocol/frame.h"
#include "protocol/reply_check.h"

namespace cli {

// One request and what came back for it, after the retries.
struct Exchange {
    QByteArray reply;  // of the last try
    protocol::ReplyCheck check;
    int tries = 0;
    std::chrono::microseconds latency{0};  // from the last request's write to its reply's last byte
    QString lineLost;                      // why the line went away during the exchange

    bool Answered() const { return lineLost.isEmpty() && check.FirstFault() == protocol::ReplyFault::None; }
};

// Why a port could not be opened. A malformed address is the user's mistake,
// not the port's.
struct OpenFailure {
    QString message;
    bool malformedAddress = false;
};

// The line to the sensor with a Modbus master on it, for commands that wait
// for each reply: every call runs the event loop until its result is in.
class SensorLink {
public:
    SensorLink(int baud, std::optional<int> timeoutMs, int retries, bool verbose);
    ~SensorLink();

    // Opens a device path, COMn or tcp://HOST:PORT; the reason it cannot be opened otherwise.
    std::optional<OpenFailure> Open(const QString& port);
    void Close();
    const QString& Device() const { return device_; }

    // Whether the line is still there, after taking in what the event loop
    // has for it (a connection the server closed while nothing was asked).
    bool LineUp();
    // Opens the port of the last Open() again, after the line was lost.
    std::optional<OpenFailure> Reopen();

    // Sends the request and waits for its reply; tries again after no reply
    // or a reply that is cut short or damaged on the line.
    Exchange Transact(const protocol::Frame& request);

    // Sends the bytes as they are and takes what comes until the awaited
    // length (when `expected` is known) or a silence after the first byte.
    QByteArray SendRaw(const QByteArray& bytes, const std::optional<protocol::ExpectedReply>& expected);

private:
    master::Result Run(const master::Request& request);
    void Log(const char* direction, const QByteArray& bytes);

    // The master refers to the opener's line: it goes first.
    std::unique_ptr<seriallink::LineOpener> opener_;
    std::unique_ptr<master::ModbusMaster> master_;
    QString port_;  // as given to Open()
    QString device_;
    master::BusTiming timing_;
    bool verbose_;
};

// The line a port argument names: COMn resolved as the window resolves it,
// anything else taken as it is. Empty when COMn stands for no port.
QString ResolvePort(const QString& port);

}  // namespace cli
