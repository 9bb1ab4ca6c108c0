// pv28d4n-agent on one bus of simulated sensors, every sensor asking for a
// poll every 10 ms (far more than the line carries), beside mbpoll polling an
// identical bus at the same time. Both simulators are on ptys and pace each
// reply at the rate after their turnaround. After a few seconds to settle,
// counts polls and replies for a while from the agent's metrics and from
// mbpoll's output, and the CPU time of both from /proc. Prints the polls a
// second against the line's physical limit (request and reply at the rate,
// the simulator's turnaround and the two inter-frame silences) and against
// what a pty can carry (the request crosses it at once), the replies a
// second of the sensors other than the watched one (the silent one with
// --silent-address, address 7 without), and the CPU time per poll.
//
// Usage: pv28d4n-agent-bus-bench [--seconds S] [--settle S] [--baud B]
//                                [--sensors N] [--silent-address A] [--no-mbpoll]
// --settle: seconds before the counting starts (3 by default); a silent
// sensor's back-off doubles from its interval and reaches a minute after
// about two.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>


#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "agent_process.h"
#include "master/bus_timing.h"
#include "process_figures.h"
#include "sim_process.h"

namespace {

constexpr int kRequestBytes = 8;
constexpr int kReplyBytes = 15;  // address, function, count, five registers, CRC
constexpr int kBitsPerCharacter = 10;
constexpr double kSimulatorTurnaroundSeconds = 0.005;

struct Options {
    int seconds = 20;
    int settleSeconds = 3;
    int baud = 9600;
    int sensors = 32;
    int silentAddress = 0;
    bool mbpoll = true;
};

Options ParseOptions(int argc, char* argv[])
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--no-mbpoll") == 0)
            options.mbpoll = false;
        else if (hasValue && std::strcmp(argv[i], "--seconds") == 0)
            options.seconds = std::atoi(argv[++i]);
        else if (hasValue && std::strcmp(argv[i], "--settle") == 0)
            options.settleSeconds = std::atoi(argv[++i]);
        else if (hasValue && std::strcmp(argv[i], "--baud") == 0)
            options.baud = std::atoi(argv[++i]);
        else if (hasValue && std::strcmp(argv[i], "--sensors") == 0)
            options.sensors = std::atoi(argv[++i]);
        else if (hasValue && std::strcmp(argv[i], "--silent-address") == 0)
            options.silentAddress = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: %s [--seconds S] [--settle S] [--baud B] [--sensors N] [--silent-address A] [--no-mbpoll]\n", argv[0]);
            std::exit(2);
        }
    }
    return options;
}

// A pty carries the request at once: only the paced reply, the turnaround
// and the silence before the next request take time.
double PtyLimitPerSecond(int baud)
{
    const double replyTime = double(kReplyBytes * kBitsPerCharacter) / baud;
    const double silence = std::chrono::duration<double>(master::InterFrameSilence(baud)).count();
    return 1.0 / (replyTime + kSimulatorTurnaroundSeconds + silence);
}

double LineLimitPerSecond(int baud)
{
    const double bytesTime = double((kRequestBytes + kReplyBytes) * kBitsPerCharacter) / baud;
    const double silences = 2 * std::chrono::duration<double>(master::InterFrameSilence(baud)).count();
    return 1.0 / (bytesTime + kSimulatorTurnaroundSeconds + silences);
}

// A counter per sensor address, from lines such as
// pv28d4n_polls_total{address="7",bus="...",sensor="..."} 12
std::map<int, double> CounterByAddress(const QByteArray& metrics, const QByteArray& name)
{
    std::map<int, double> counts;
    for (const QByteArray& line : metrics.split('\n')) {
        if (!line.startsWith(name + '{'))
            continue;
        const qsizetype at = line.indexOf("address=\"");
        if (at < 0)
            continue;
        const int address = line.mid(at + 9, line.indexOf('"', at + 9) - at - 9).toInt();
        counts[address] = line.mid(line.lastIndexOf(' ') + 1).toDouble();
    }
    return counts;
}

// What mbpoll has printed so far: polls, replies, and replies per address.
struct MbpollCounts {
    long polls = 0;
    long replies = 0;
    std::map<int, long> repliesByAddress;
};

MbpollCounts CountMbpollOutput(const QString& path)
{
    MbpollCounts counts;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return counts;
    int address = 0;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("-- Polling slave ")) {
            ++counts.polls;
            address = line.mid(17).split('.').value(0).toInt();
        } else if (line.startsWith("[0]:")) {
            ++counts.replies;
            ++counts.repliesByAddress[address];
        }
    }
    return counts;
}

double SumExcept(const std::map<int, double>& counts, int leftOut)
{
    double sum = 0;
    for (const auto& [address, count] : counts)
        sum += address == leftOut ? 0 : count;
    return sum;
}

long SumExcept(const std::map<int, long>& counts, int leftOut)
{
    long sum = 0;
    for (const auto& [address, count] : counts)
        sum += address == leftOut ? 0 : count;
    return sum;
}

QByteArray AgentConfig(const QString& port, int baud, int sensors, int metricsPort)
{
    QString text = QStringLiteral("[metrics]\nlisten = \"127.0.0.1:%1\"\n[[bus]]\nport = \"%2\"\nbaud = %3\n").arg(metricsPort).arg(port).arg(baud);
    for (int address = 1; address <= sensors; ++address)
        text += QStringLiteral("[[bus.sensor]]\naddress = %1\nname = \"sensor-%1\"\ninterval_ms = 10\n").arg(address);
    return text.toUtf8();
}

bool StartSimulator(SimProcess& sim, const Options& options)
{
    QStringList args{"--address", QStringLiteral("1-%1").arg(options.sensors), "--baud", QString::number(options.baud), "--no-drift"};
    if (options.silentAddress > 0)
        args << "--silent-address" << QString::number(options.silentAddress);
    if (sim.startServing(args))
        return true;
    std::fprintf(stderr, "simulator: %s\n", qPrintable(sim.problem()));
    return false;
}

// mbpoll reading the five registers of every sensor in turn, as fast as it
// goes, a missing reply given up after 0.1 s; its output line-buffered into a file.
void StartMbpoll(QProcess& mbpoll, const QString& pty, const Options& options, const QString& outputPath)
{
    mbpoll.setStandardOutputFile(outputPath);
    mbpoll.setStandardErrorFile(QProcess::nullDevice());
    mbpoll.start("stdbuf", {"-oL", "mbpoll", "-m", "rtu", "-b", QString::number(options.baud), "-P", "none", "-a", QStringLiteral("1:%1").arg(options.sensors),
                            "-t", "4", "-0", "-r", "0", "-c", "5", "-l", "10", "-o", "0.1", pty});
}

struct Snapshot {
    std::map<int, double> agentPolls;
    std::map<int, double> agentReplies;
    double agentCpu = 0;
    MbpollCounts mbpoll;
    double mbpollCpu = 0;
};

Snapshot Take(int metricsPort, const QProcess& agent, const QProcess& mbpoll, const QString& mbpollOutput)
{
    Snapshot snapshot;
    const QByteArray metrics = Scrape(metricsPort);
    snapshot.agentPolls = CounterByAddress(metrics, "pv28d4n_polls_total");
    snapshot.agentReplies = CounterByAddress(metrics, "pv28d4n_replies_total");
    snapshot.agentCpu = CpuSeconds(agent.processId());
    if (mbpoll.state() == QProcess::Running) {
        snapshot.mbpoll = CountMbpollOutput(mbpollOutput);
        snapshot.mbpollCpu = CpuSeconds(mbpoll.processId());
    }
    return snapshot;
}

void Stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const Options options = ParseOptions(argc, argv);
    const int watched = options.silentAddress > 0 ? options.silentAddress : 7;
    QTemporaryDir dir;
    SimProcess agentBus;
    SimProcess mbpollBus;
    if (!dir.isValid() || !StartSimulator(agentBus, options) || (options.mbpoll && !StartSimulator(mbpollBus, options)))
        return 1;

    const int metricsPort = FreePort();
    QFile config(dir.filePath("agent.toml"));
    if (!config.open(QIODevice::WriteOnly) || config.write(AgentConfig(agentBus.ptyPath(), options.baud, options.sensors, metricsPort)) < 0)
        return 1;
    config.close();
    QProcess agent;
    agent.setStandardErrorFile(dir.filePath("agent.log"));
    agent.start(QStringLiteral(PV28D4N_AGENT_PATH), {"--config", config.fileName()});
    QProcess mbpoll;
    const QString mbpollOutput = dir.filePath("mbpoll.out");
    if (options.mbpoll)
        StartMbpoll(mbpoll, mbpollBus.ptyPath(), options, mbpollOutput);
    if (!agent.waitForStarted(10000) || (options.mbpoll && !mbpoll.waitForStarted(10000))) {
        std::fprintf(stderr, "the agent or mbpoll did not start\n");
        return 1;
    }

    QThread::msleep(static_cast<unsigned long>(options.settleSeconds) * 1000);
    const Snapshot first = Take(metricsPort, agent, mbpoll, mbpollOutput);
    QElapsedTimer clock;
    clock.start();
    QThread::msleep(static_cast<unsigned long>(options.seconds) * 1000);
    const Snapshot last = Take(metricsPort, agent, mbpoll, mbpollOutput);
    const double elapsed = clock.nsecsElapsed() / 1e9;
    Stop(agent);
    Stop(mbpoll);
    if (first.agentPolls.empty() || last.agentPolls.empty()) {
        std::fprintf(stderr, "the agent's metrics did not answer\n");
        return 1;
    }

    const double agentPolls = SumExcept(last.agentPolls, 0) - SumExcept(first.agentPolls, 0);
    const double agentOthers = SumExcept(last.agentReplies, watched) - SumExcept(first.agentReplies, watched);
    const double limit = LineLimitPerSecond(options.baud);
    const int others = options.sensors - 1;
    std::printf("baud: %d\nsensors: %d\nsilent_address: %d\nsettle_seconds: %d\nseconds: %.1f\n", options.baud, options.sensors, options.silentAddress,
                options.settleSeconds, elapsed);
    const double ptyLimit = PtyLimitPerSecond(options.baud);
    std::printf("line_limit_per_second: %.2f\npty_limit_per_second: %.2f\n", limit, ptyLimit);
    std::printf("agent_polls_per_second: %.2f\nagent_share_of_line_limit: %.3f\n", agentPolls / elapsed, agentPolls / elapsed / limit);
    std::printf("agent_share_of_pty_limit: %.3f\n", agentPolls / elapsed / ptyLimit);
    std::printf("agent_replies_per_second: %.2f\n", (SumExcept(last.agentReplies, 0) - SumExcept(first.agentReplies, 0)) / elapsed);
    std::printf("agent_others_replies_per_second_per_sensor: %.3f\n", agentOthers / elapsed / others);
    std::printf("agent_cpu_ms_per_poll: %.3f\n", agentPolls > 0 ? (last.agentCpu - first.agentCpu) * 1000 / agentPolls : 0.0);
    if (!options.mbpoll)
        return 0;
    const double mbpollPolls = last.mbpoll.polls - first.mbpoll.polls;
    const double mbpollOthers = SumExcept(last.mbpoll.repliesByAddress, watched) - SumExcept(first.mbpoll.repliesByAddress, watched);
    std::printf("mbpoll_polls_per_second: %.2f\nmbpoll_share_of_line_limit: %.3f\n", mbpollPolls / elapsed, mbpollPolls / elapsed / limit);
    std::printf("mbpoll_share_of_pty_limit: %.3f\n", mbpollPolls / elapsed / ptyLimit);
    std::printf("mbpoll_replies_per_second: %.2f\n", (last.mbpoll.replies - first.mbpoll.replies) / elapsed);
    std::printf("mbpoll_others_replies_per_second_per_sensor: %.3f\n", mbpollOthers / elapsed / others);
    std::printf("mbpoll_cpu_ms_per_poll: %.3f\n", mbpollPolls > 0 ? (last.mbpollCpu - first.mbpollCpu) * 1000 / mbpollPolls : 0.0);
    std::printf("agent_to_mbpoll_polls_ratio: %.3f\n", mbpollPolls > 0 ? agentPolls / mbpollPolls : 0.0);
    return 0;
}
