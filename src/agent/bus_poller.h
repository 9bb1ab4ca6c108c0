#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "agent/agent_config.h"
#include "agent/line_busy_ratio.h"
#include "agent/poll_schedule.h"
#include "agent/sensor_state.h"
#include "gateway/bus_turns.h"
#include "link/line_opener.h"
#include "master/modbus_master.h"

namespace agent {

// How long a bus waits before it opens a lost line again: the first wait,
// doubled after each failed attempt up to the longest.
using LineReopenDelay = seriallink::ReopenDelay;

// One bus: its line, opened from the configured port and opened again by
// itself when it is lost or cannot be opened; a Modbus master on it; and the
// poll schedule of its sensors. The master gets one request at a time, the
// one the schedule picks when the line is free. It only ever reads.
//
// Sensors are named by their index in the bus's configuration.
//
// A lost line is opened again at once or after a wait; its sensors stay as
// they were for a grace of three polls of the bus's quickest sensor (at least
// twice the first wait to open it again, at most a minute). A line back
// within the grace marks no sensor unavailable: a dropped TCP connection
// that a serial server takes back at once does not flap the bus. A line
// still down when the grace ends makes every sensor unavailable.
//
// Outside clients (the gateway) share the line: each has at most one request
// waiting, which goes before the polls, the clients taking turns in rounds
// with one due poll between rounds (gateway::BusTurns). A client's request is
// sent once, without retries: its sender decides whether to ask again.
class BusPoller : public QObject {
    Q_OBJECT
public:
    BusPoller(BusConfig config, LineReopenDelay reopen = {}, QObject* parent = nullptr);
    ~BusPoller() override;

    void Start();
    const BusConfig& Config() const { return config_; }

    // Other sensors on the same line (same port, rate, time-out and
    // retries): the line stays open and the new sensors are polled from now
    // on, after the exchange under way.
    void ReplaceSensors(const BusConfig& config);
    bool LineOpen() const { return master_ != nullptr; }

    // A client sharing the line; its id names it in ClientFinished.
    int AddClient();
    // Its waiting request is dropped; one already on the line runs out, and
    // its result is not reported.
    void RemoveClient(int client);
    // The client's one request; while the line is down it fails at once
    // (reported later, like every result).
    void SubmitForClient(int client, const master::Request& request);

    // The last poll of the sensor at `address`, request and reply as they
    // were on the line, when it answered with its values no longer than
    // `maxAge` ago. A poll without values, or other sensors, forget it.
    struct PollExchange {
        QByteArray request;
        QByteArray reply;
    };
    std::optional<PollExchange> RecentPoll(int address, std::chrono::milliseconds maxAge) const;
    // After a write to it (0: to every sensor) its values may have changed.
    void ForgetPoll(int address);

signals:
    void Polled(int sensor);
    void Answered(int sensor, const agent::SensorReading& reading, std::chrono::microseconds latency);
    // No values came: silence after the retries, a damaged reply or an exception.
    void Failed(int sensor, master::Outcome outcome);
    void AvailabilityChanged(int sensor, bool available);
    // Requests sent again within one poll, after no reply or a damaged one.
    void Retried(int sensor, int retries);
    // The line opened (again) or went.
    void LineChanged(bool open);
    void LineReopened();
    // The share of the line's time in use over the last seconds, now and then.
    void BusyRatioMeasured(double ratio);
    // What came of a client's request: Outcome::LineFailed when the line
    // was down or went while it waited.
    void ClientFinished(int client, const master::Result& result);

private:
    void OnOpened();
    void OnLineDown(const QString& why);
    void OnLineGraceOver();
    void DropLine();
    void PollNext();
    void SendPoll(std::size_t sensor, PollSchedule::TimePoint now);
    void SendForClient(int client);
    void OnClientFinished(const master::Result& result);
    void FailClientsWaiting(const QString& why);
    void OnFinished(const master::Result& result);
    void ReportResult(std::size_t sensor, int index, const master::Result& result);
    void ReportBusyRatio();
    void TakeSensors(BusConfig config);
    QString BusText() const;

    BusConfig config_;
    LineReopenDelay reopen_;
    PollSchedule schedule_;
    LineBusyRatio busy_;
    std::vector<master::Request> requests_;

    seriallink::LineOpener opener_;
    master::ModbusMaster* master_ = nullptr;
    std::optional<std::size_t> inFlight_;
    gateway::BusTurns turns_;
    int nextClient_ = 1;
    std::map<int, master::Request> clientRequests_;  // waiting for their turn
    std::optional<int> clientInFlight_;
    QByteArray clientBytesOnLine_;
    std::optional<BusConfig> nextConfig_;  // once the exchange under way is done
    bool lineWasUp_ = false;
    bool lineProblemLogged_ = false;
    QString lastLineProblem_;
    // Unavailable when the line came back, and not polled since.
    std::set<std::size_t> silentSinceLineCame_;
    struct AnsweredPoll {
        PollExchange exchange;
        PollSchedule::TimePoint time;
    };
    std::map<int, AnsweredPoll> lastPolls_;  // by address

    QTimer pollTimer_;
    QTimer lineGrace_;
    QTimer busyTimer_;
};

}  // namespace agent
