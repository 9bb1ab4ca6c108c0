#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <deque>
#include <optional>

#include "link/byte_line.h"
#include "master/bus_timing.h"
#include "master/reply_outcome.h"
#include "master/reply_receiver.h"

namespace master {

// One request for the master: the bytes as they go on the line and the shape
// of the reply they call for. The shape gives the awaited length and the
// checks; without one the reply ends at a silence after its first byte.
struct Request {
    QByteArray bytes;
    std::optional<protocol::ExpectedReply> expected;
    // Also end the reply at a silence after its first byte, before the
    // awaited length: for requests typed by hand, whose reply may be shorter.
    bool endAtSilence = false;
    // No retries for this request, whatever the bus timing says.
    bool once = false;
    // A broadcast (address 0), which no device answers: no reply is awaited.
    // Its one try ends once the frame has gone out and the devices have had
    // the turnaround delay to carry it out; the outcome is NoReply.
    bool broadcast = false;
};

// What became of a request, after the retries.
struct Result {
    quint64 id = 0;
    QByteArray request;
    QByteArray reply;  // of the last try
    protocol::ReplyCheck check;
    Outcome outcome = Outcome::NoReply;
    int tries = 0;
    std::chrono::microseconds latency{0};  // from the last try's write to its reply's last byte
    QString lineError;                     // why the line failed, for Outcome::LineFailed
};

// A Modbus RTU master on a byte line it does not own: one exchange at a
// time, the others queued in order. Before each request the bus must have
// been quiet for the inter-frame silence; each try waits the reply time-out;
// no reply or a damaged one is tried again. Every result is reported by
// Finished, never from inside Submit.
class ModbusMaster : public QObject {
    Q_OBJECT
public:
    ModbusMaster(seriallink::ByteLine& line, const BusTiming& timing, QObject* parent = nullptr);

    // Takes effect from the next request on.
    void SetTiming(const BusTiming& timing) { timing_ = timing; }
    const BusTiming& Timing() const { return timing_; }

    quint64 Submit(const Request& request);
    // Drops the queued requests and the one under way, without results.
    void CancelAll();
    bool Idle() const { return phase_ == Phase::Idle && queue_.empty(); }

signals:
    void Finished(const master::Result& result);
    // For a frame log: each request as it is written, and the bytes taken
    // off the line, a try's reply or bytes nobody asked for.
    void Sent(const QByteArray& bytes);
    void Received(const QByteArray& bytes);

private:
    enum class Phase { Idle, WaitingForLine, Quieting, AwaitingReply };
    struct Pending {
        quint64 id;
        Request request;
    };

    void Pump();
    void StartQuiet(std::chrono::microseconds silence);
    void OnQuietTimer();
    void Send();
    void SendBroadcast();
    void HoldReadsUntilReplyDue(std::size_t lineBytes);
    void HoldReadsForTheRestOfTheReply();
    void HoldReadsWithinTheTry(std::chrono::milliseconds hold);
    void OnBytesArrived();
    void EndTry();
    void Complete(const Result& result);
    void FailAll(const QString& why);
    void DrainStrayBytes();
    static ReplyReceiver::Clock::time_point Now() { return ReplyReceiver::Clock::now(); }

    seriallink::ByteLine& line_;
    BusTiming timing_;
    std::deque<Pending> queue_;
    std::optional<Pending> current_;
    Phase phase_ = Phase::Idle;
    quint64 nextId_ = 1;
    int tries_ = 0;
    std::chrono::microseconds silence_{0};
    ReplyReceiver receiver_{Now()};
    QTimer quietTimer_;
    QTimer replyTimer_;
    QTimer replySilenceTimer_;
    QTimer pumpTimer_;
};

}  // namespace master

Q_DECLARE_METATYPE(master::Result)
