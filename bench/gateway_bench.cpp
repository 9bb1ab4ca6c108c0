// The agent's gateway on a bus of 8 simulated sensors on a pty, against the
// same reads straight on the pty, in one run:
//  1. an idle bus: the added latency of one read over each face (median, p99);
//  2. every sensor polled as fast as the line allows: a client's wait before
//     its request goes onto the line, and the polls a second without and
//     with the client, against the line time the client used;
//  3. two clients reading as fast as they can, with the polls: their shares;
//  4. the agent's CPU time per poll and per gateway request;
//  5. its resident memory over 3000 connects and disconnects, after 1 MB of
//     garbage on each face and 1000 connections at once, and the polls a
//     second meanwhile.
// With --fairness, only this instead:
//  three clients reading as fast as they can for S seconds (--seconds 60 for
//  the figures in the README), connected in one order and then in the other,
//  with the polls leaving the line room and at its limit: their reads a second.
//
// Usage: pv28d4n-gateway-bench [--reads N] [--seconds S] [--fairness]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "cli/percentile.h"
#include "gateway_agent.h"
#include "process_figures.h"
#include "sim_process.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAskedAddress = 3;
// Between two reads on an idle bus, straight or through the gateway: the bus
// must be quiet for 3.5 characters (4 ms at 9600 baud) before a request, and
// a read sent at once after the last reply would be held back that long.
constexpr int kPauseMs = 5;

struct Options {
    int reads = 300;
    int seconds = 10;
    bool fairness = false;
};

Options ParseOptions(int argc, char* argv[])
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (hasValue && std::strcmp(argv[i], "--reads") == 0)
            options.reads = std::atoi(argv[++i]);
        else if (hasValue && std::strcmp(argv[i], "--seconds") == 0)
            options.seconds = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--fairness") == 0)
            options.fairness = true;
        else {
            std::fprintf(stderr, "usage: %s [--reads N] [--seconds S] [--fairness]\n", argv[0]);
            std::exit(2);
        }
    }
    return options;
}

// Runs clients for `ms` and stops them.
void RunClients(const std::vector<ReadingClient*>& clients, int ms)
{
    Wait(ms);
    for (ReadingClient* client : clients)
        client->Stop();
    Wait(300);
}

struct Rate {
    double perSecond = 0;
    double cpuSeconds = 0;
    double polls = 0;
};

// Polls a second (and the agent's CPU time) while `during` runs for `ms`.
template <typename During>
Rate MeasurePolls(const GatewayAgent& agent, int ms, During during)
{
    const double pollsBefore = agent.Polls();
    const double cpuBefore = CpuSeconds(agent.process.ProcessId());
    QElapsedTimer timer;
    timer.start();
    during(ms);
    const double seconds = double(timer.elapsed()) / 1000;
    const double polls = agent.Polls() - pollsBefore;
    return {polls / seconds, CpuSeconds(agent.process.ProcessId()) - cpuBefore, polls};
}

std::vector<double> DirectReads(SimProcess& sim, int reads)
{
    std::vector<double> milliseconds;
    const QByteArray request = RtuRead(kAskedAddress);
    for (int i = 0; i < reads; ++i) {
        const auto start = Clock::now();
        sim.send(request);
        if (sim.receive(kReadReplyBytes).size() != kReadReplyBytes)
            continue;
        milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        QThread::msleep(kPauseMs);  // more than the silence between frames
    }
    return milliseconds;
}

void PrintLatency(const char* what, const std::vector<double>& ms, const std::vector<double>& direct)
{
    std::printf("  %-26s median %6.2f ms, p99 %6.2f ms (added: median %+5.2f ms, p99 %+5.2f ms), %zu reads\n", what, cli::Percentile(ms, 0.5),
                cli::Percentile(ms, 0.99), cli::Percentile(ms, 0.5) - cli::Percentile(direct, 0.5), cli::Percentile(ms, 0.99) - cli::Percentile(direct, 0.99), ms.size());
}

void ConnectAndLeave(quint16 port, bool read)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(2000))
        return;
    if (read) {
        socket.write(RtuRead(kAskedAddress));
        QByteArray reply;
        while (reply.size() < kReadReplyBytes && socket.waitForReadyRead(2000))
            reply += socket.readAll();
    }
    socket.disconnectFromHost();
    if (socket.state() != QAbstractSocket::UnconnectedState)
        socket.waitForDisconnected(1000);
}

void SendGarbage(quint16 port, qsizetype bytes)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(2000))
        return;
    QByteArray garbage(bytes, '\0');
    QRandomGenerator random(7);
    random.fillRange(reinterpret_cast<quint32*>(garbage.data()), garbage.size() / 4);
    socket.write(garbage);
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(5000)) {
    }
    Wait(200);
}

// Three clients, A on RTU over TCP and B and C on Modbus TCP, reading flat
// out in each connection order, with the polls leaving room and at the limit.
int RunFairness(const QString& pty, int seconds)
{
    struct Case {
        const char* what;
        int intervalMs;
    };
    const Case cases[] = {{"the polls leave the line room (each sensor every 1000 ms)", 1000},
                          {"at the line's limit (each sensor every 10 ms)", 10}};
    std::printf("Three clients reading as fast as they can for %d s: A on RTU over TCP, B and C on Modbus TCP\n", seconds);
    for (const Case& c : cases) {
        GatewayAgent agent;
        if (!agent.Start(pty, c.intervalMs)) {
            std::fprintf(stderr, "the agent did not start: %s\n", qPrintable(agent.process.Log()));
            return 1;
        }
        Wait(2000);
        std::printf("\n%s\n", c.what);
        for (const bool reversed : {false, true}) {
            double reads[3] = {};
            const Rate polls = MeasurePolls(agent, seconds * 1000, [&](int runMs) {
                std::vector<std::unique_ptr<ReadingClient>> clients(3);
                for (int n = 0; n < 3; ++n) {
                    const int i = reversed ? 2 - n : n;
                    clients[i] = std::make_unique<ReadingClient>(quint16(i == 0 ? agent.rtuPort : agent.mbapPort), i != 0, kAskedAddress);
                    Wait(100);
                }
                RunClients({clients[0].get(), clients[1].get(), clients[2].get()}, runMs);
                for (int i = 0; i < 3; ++i)
                    reads[i] = clients[i]->Count();
            });
            const double mean = (reads[0] + reads[1] + reads[2]) / 3;
            const double spread = 100 * (*std::max_element(reads, reads + 3) - *std::min_element(reads, reads + 3)) / std::max(mean, 1.0);
            std::printf("  connected %s: A %.2f, B %.2f, C %.2f reads a second (fewest to most: %.1f %% of the mean); polls %.1f a second\n",
                        reversed ? "C, B, A" : "A, B, C", reads[0] / seconds, reads[1] / seconds, reads[2] / seconds, spread, polls.perSecond);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const Options options = ParseOptions(argc, argv);
    const int ms = options.seconds * 1000;

    SimProcess sim;
    if (!sim.start({"--address", QStringLiteral("1-%1").arg(kSensors), "--no-drift"})) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(sim.problem()));
        return 1;
    }
    std::printf("8 simulated sensors on %s at 9600 baud; reads of the five measured values at address %d\n\n", qPrintable(sim.ptyPath()),
                kAskedAddress);
    if (options.fairness) {
        sim.closeLine();
        return RunFairness(sim.ptyPath(), options.seconds);
    }

    const std::vector<double> direct = DirectReads(sim, options.reads);
    sim.closeLine();
    std::printf("1. Idle bus (the agent polls each sensor once a day)\n");
    PrintLatency("straight on the pty", direct, direct);
    double idleGateway = 0;
    {
        GatewayAgent agent;
        if (!agent.Start(sim.ptyPath(), 86'400'000)) {
            std::fprintf(stderr, "the agent did not start: %s\n", qPrintable(agent.process.Log()));
            return 1;
        }
        Wait(1000);
        for (const bool mbap : {false, true}) {
            ReadingClient client(quint16(mbap ? agent.mbapPort : agent.rtuPort), mbap, kAskedAddress, kPauseMs);
            while (client.Count() < options.reads)
                Wait(100);
            client.Stop();
            PrintLatency(mbap ? "through Modbus TCP" : "through RTU over TCP", client.Milliseconds(), direct);
            if (!mbap)
                idleGateway = cli::Percentile(client.Milliseconds(), 0.5);
        }
    }

    GatewayAgent agent;
    if (!agent.Start(sim.ptyPath(), 10)) {
        std::fprintf(stderr, "the agent did not start: %s\n", qPrintable(agent.process.Log()));
        return 1;
    }
    Wait(2000);
    std::printf("\n2. Every sensor polled as fast as the line allows (interval 10 ms)\n");
    const Rate alone = MeasurePolls(agent, ms, Wait);
    // A poll's turn on the line: its exchange and the silence before the next.
    const double slot = 1000 / alone.perSecond;
    std::printf("  polls alone:               %7.1f a second: a poll's turn on the line takes %.2f ms\n", alone.perSecond, slot);
    std::vector<double> loaded;
    double clientReads = 0;
    const Rate withClient = MeasurePolls(agent, ms, [&](int runMs) {
        ReadingClient client(quint16(agent.rtuPort), false, kAskedAddress);
        RunClients({&client}, runMs);
        loaded = client.Milliseconds();
        clientReads = client.Count();
    });
    const double clientShare = clientReads * slot / ms;
    std::printf("  polls with one client:     %7.1f a second (%.1f %% fewer); the client's %.0f reads took %.1f %% of the line's turns\n",
                withClient.perSecond, 100 * (1 - withClient.perSecond / alone.perSecond), clientReads, 100 * clientShare);
    const double waitMedian = cli::Percentile(loaded, 0.5) - idleGateway;
    const double waitP99 = cli::Percentile(loaded, 0.99) - idleGateway;
    std::printf("  the client's read:         median %.2f ms, p99 %.2f ms; its wait before the line (over the idle read's %.2f ms): "
                "median %.2f ms = %.2f turns, p99 %.2f ms = %.2f turns\n",
                cli::Percentile(loaded, 0.5), cli::Percentile(loaded, 0.99), idleGateway, waitMedian, waitMedian / slot, waitP99, waitP99 / slot);

    std::printf("\n3. Two clients reading as fast as they can, with the polls\n");
    int first = 0;
    int second = 0;
    const Rate withTwo = MeasurePolls(agent, ms, [&](int runMs) {
        ReadingClient a(quint16(agent.rtuPort), false, kAskedAddress);
        ReadingClient b(quint16(agent.mbapPort), true, kAskedAddress);
        RunClients({&a, &b}, runMs);
        first = a.Count();
        second = b.Count();
    });
    std::printf("  RTU over TCP client: %d reads, Modbus TCP client: %d reads (the second has %+.1f %% of the first's); polls %.1f a second\n",
                first, second, 100.0 * (second - first) / std::max(first, 1), withTwo.perSecond);

    std::printf("\n4. The agent's CPU time\n");
    const double perPoll = alone.cpuSeconds / std::max(alone.polls, 1.0);
    const double perRequest = (withTwo.cpuSeconds - perPoll * withTwo.polls) / std::max(first + second, 1);
    std::printf("  per poll %.1f µs; per gateway request %.1f µs (the polls' share taken off)\n", 1e6 * perPoll, 1e6 * perRequest);

    std::printf("\n5. Resident memory\n");
    const qint64 pid = agent.process.ProcessId();
    std::printf("  at the start:                          %.0f KiB\n", ResidentKib(pid));
    for (int round = 1; round <= 3; ++round) {
        for (int i = 0; i < 1000; ++i) {
            ConnectAndLeave(quint16(i % 2 ? agent.rtuPort : agent.mbapPort), i % 10 == 0);
            // The agent logs each client: its log is read as the journal
            // would, or the agent waits on a full pipe.
            if (i % 50 == 0)
                QCoreApplication::processEvents();
        }
        std::printf("  after %d connects and disconnects:   %.0f KiB\n", round * 1000, ResidentKib(pid));
    }
    const Rate duringGarbage = MeasurePolls(agent, ms, [&](int runMs) {
        QElapsedTimer timer;
        timer.start();
        SendGarbage(quint16(agent.rtuPort), 1 << 20);
        SendGarbage(quint16(agent.mbapPort), 1 << 20);
        Wait(std::max(0, runMs - int(timer.elapsed())));
    });
    std::printf("  after 1 MB of garbage on each face:    %.0f KiB; polls in the %d s from its start %.1f a second\n", ResidentKib(pid),
                options.seconds, duringGarbage.perSecond);
    const Rate duringFlood = MeasurePolls(agent, ms, [&](int runMs) {
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        for (int i = 0; i < 1000; ++i) {
            sockets.push_back(std::make_unique<QTcpSocket>());
            sockets.back()->connectToHost(QStringLiteral("127.0.0.1"), quint16(i % 2 ? agent.rtuPort : agent.mbapPort));
        }
        Wait(runMs);
        int open = 0;
        for (const auto& socket : sockets)
            open += socket->state() == QAbstractSocket::ConnectedState ? 1 : 0;
        double served = 0;
        for (const QByteArray& line : Scrape(agent.metricsPort).split('\n'))
            served += line.startsWith("pv28d4n_gateway_clients{") ? line.mid(line.lastIndexOf(' ') + 1).toDouble() : 0;
        std::printf("  1000 connections at once: the agent serves %.0f clients; %d connections seen open after %d s\n", served, open, runMs / 1000);
    });
    std::printf("  after 1000 connections at once:        %.0f KiB; polls meanwhile %.1f a second\n", ResidentKib(pid), duringFlood.perSecond);
    return 0;
}
