#pragma once

// The agent with its gateway on a bus of simulated sensors, and clients that
// read through the gateway: what the gateway's benchmarks share.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <chrono>
#include <optional>
#include <vector>

#include "agent_process.h"

constexpr int kSensors = 8;
constexpr int kReadReplyBytes = 15;  // address, function, count, five registers, CRC
constexpr int kMbapHeader = 7;

// A read of the five measured values, in RTU framing and in Modbus TCP framing.
QByteArray RtuRead(int address);
QByteArray MbapRead(int address, quint16 transaction);

// Runs the event loop for `ms`.
void Wait(int ms);

// The agent on a bus of kSensors sensors on `pty`, each asking for a poll
// every `intervalMs`, its gateway on both faces; with `cacheMs`, the gateway
// answers reads from a poll no older than that.
struct GatewayAgent {
    QTemporaryDir dir;
    AgentProcess process;
    int metricsPort = FreePort();
    int rtuPort = FreePort();
    int mbapPort = FreePort();

    // True once the gateway takes connections.
    bool Start(const QString& pty, int intervalMs, std::optional<int> cacheMs = std::nullopt);
    // The polls of all sensors so far.
    double Polls() const;
};

// A client that reads the five measured values of one sensor again as soon
// as each reply is whole (or `pauseMs` after it), and keeps each read's time
// from write to reply.
class ReadingClient : public QObject {
public:
    ReadingClient(quint16 port, bool mbap, int address, int pauseMs = 0);

    void Stop() { stopped_ = true; }
    const std::vector<double>& Milliseconds() const { return milliseconds_; }
    int Count() const { return int(milliseconds_.size()); }
    bool Connected() const { return socket_.state() == QAbstractSocket::ConnectedState; }

private:
    int ReplyBytes() const { return mbap_ ? kMbapHeader + kReadReplyBytes - 3 : kReadReplyBytes; }
    void Send();
    void OnBytes();

    QTcpSocket socket_;
    bool mbap_;
    int address_;
    int pauseMs_;
    bool stopped_ = false;
    quint16 transaction_ = 0;
    QByteArray received_;
    std::chrono::steady_clock::time_point sentAt_;
    std::vector<double> milliseconds_;
};
