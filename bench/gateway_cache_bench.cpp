// The agent's gateway answering reads from the last poll (cache_ms): three
// clients read the five measured values of their own sensor as fast as they
// can, for --seconds, on a bus of 8 simulated sensors on a pty at 9600 baud,
// each sensor polled every --interval-ms; once with cache_ms = 0, once with
// cache_ms = 1000. For each run: the clients' reads a second, the polls a
// second, the reads answered from a poll, and the agent's CPU time.
//
// Usage: pv28d4n-gateway-cache-bench [--seconds S] [--interval-ms MS]
#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gateway_agent.h"
#include "process_figures.h"
#include "sim_process.h"

namespace {

struct Options {
    int seconds = 20;
    int intervalMs = 1000;
};

Options ParseOptions(int argc, char* argv[])
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (hasValue && std::strcmp(argv[i], "--seconds") == 0)
            options.seconds = std::atoi(argv[++i]);
        else if (hasValue && std::strcmp(argv[i], "--interval-ms") == 0)
            options.intervalMs = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: %s [--seconds S] [--interval-ms MS]\n", argv[0]);
            std::exit(2);
        }
    }
    return options;
}

// The replies the gateway gave from a poll so far.
double CachedReplies(int metricsPort)
{
    double sum = 0;
    for (const QByteArray& line : Scrape(metricsPort).split('\n'))
        sum += line.startsWith("pv28d4n_gateway_cached_replies_total{") ? line.mid(line.lastIndexOf(' ') + 1).toDouble() : 0;
    return sum;
}

bool Run(const QString& pty, const Options& options, int cacheMs)
{
    GatewayAgent agent;
    if (!agent.Start(pty, options.intervalMs, cacheMs)) {
        std::fprintf(stderr, "the agent did not start: %s\n", qPrintable(agent.process.Log()));
        return false;
    }
    Wait(2000);
    const double pollsBefore = agent.Polls();
    const double cachedBefore = CachedReplies(agent.metricsPort);
    const double cpuBefore = CpuSeconds(agent.process.ProcessId());
    QElapsedTimer timer;
    timer.start();
    // One client per face and a second on Modbus TCP, each on its own sensor.
    ReadingClient a(quint16(agent.rtuPort), false, 3);
    ReadingClient b(quint16(agent.mbapPort), true, 4);
    ReadingClient c(quint16(agent.mbapPort), true, 5);
    Wait(options.seconds * 1000);
    for (ReadingClient* client : {&a, &b, &c})
        client->Stop();
    const double seconds = double(timer.elapsed()) / 1000;
    const double polls = agent.Polls() - pollsBefore;
    const double cached = CachedReplies(agent.metricsPort) - cachedBefore;
    const double cpu = CpuSeconds(agent.process.ProcessId()) - cpuBefore;
    const int reads = a.Count() + b.Count() + c.Count();
    std::printf("  cache_ms = %-5d reads a second: %8.1f (RTU over TCP %.1f, Modbus TCP %.1f and %.1f); polls a second: %5.1f;\n"
                "                  %.1f %% of the reads from a poll; agent CPU %.1f %% of a core\n",
                cacheMs, reads / seconds, a.Count() / seconds, b.Count() / seconds, c.Count() / seconds, polls / seconds,
                100 * cached / std::max(reads, 1), 100 * cpu / seconds);
    Wait(300);
    return true;
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const Options options = ParseOptions(argc, argv);
    SimProcess sim;
    if (!sim.start({"--address", QStringLiteral("1-%1").arg(kSensors), "--no-drift"})) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(sim.problem()));
        return 1;
    }
    sim.closeLine();
    std::printf("8 simulated sensors on %s at 9600 baud, each polled every %d ms (%.1f polls a second wanted);\n"
                "three clients reading the five measured values of sensors 3, 4 and 5 as fast as they can for %d s\n",
                qPrintable(sim.ptyPath()), options.intervalMs, kSensors * 1000.0 / options.intervalMs, options.seconds);
    for (const int cacheMs : {0, 1000}) {
        if (!Run(sim.ptyPath(), options, cacheMs))
            return 1;
    }
    return 0;
}
