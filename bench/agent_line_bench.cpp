// How close the agent's poller runs a bus to what the line can carry: the
// simulated sensor served over TCP, which paces its replies at the rate as a
// serial server paces its RS-485 side (a pty carries bytes at any speed),
// with no turnaround of its own; every sensor asks for a poll every 10 ms
// (far more than the line carries), for a while. Prints the polls a second
// against two limits: a real RS-485 line's (request and reply at the rate and
// the two inter-frame silences) and what this simulator can give (its paced
// reply and one silence: the request crosses TCP unpaced); the busy share the
// poller measured; and the CPU time per poll of this process.
//
// Usage: pv28d4n-agent-line-bench [--baud B] [--seconds S] [--sensors N]
// (N sensors, all at the simulator's one address, until it answers as a bus.)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agent/bus_poller.h"
#include "master/bus_timing.h"
#include "sim_process.h"

namespace {

constexpr int kRequestBytes = 8;
constexpr int kReplyBytes = 15;  // address, function, count, five registers, CRC
constexpr int kBitsPerCharacter = 10;

double CpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double ReplyOnlyLimitPerSecond(int baud)
{
    const double replyTime = double(kReplyBytes * kBitsPerCharacter) / baud;
    return 1.0 / (replyTime + std::chrono::duration<double>(master::InterFrameSilence(baud)).count());
}

double LineLimitPerSecond(int baud)
{
    const double bytesTime = double((kRequestBytes + kReplyBytes) * kBitsPerCharacter) / baud;
    const double silences = 2 * std::chrono::duration<double>(master::InterFrameSilence(baud)).count();
    return 1.0 / (bytesTime + silences);
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    int baud = 9600;
    int seconds = 10;
    int sensors = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--baud") == 0)
            baud = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--sensors") == 0)
            sensors = std::atoi(argv[i + 1]);
    }

    SimProcess sim;
    if (!sim.startServing({"--address", "1", "--baud", QString::number(baud), "--delay", "0"}, SimProcess::Line::Tcp)) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(sim.problem()));
        return 1;
    }
    agent::BusConfig bus;
    bus.port = sim.lineAddress().toStdString();
    bus.lineAddress = *agent::ParseBusPort(bus.port).lineAddress;
    bus.baud = baud;
    for (int i = 0; i < sensors; ++i)
        bus.sensors.push_back({1, "sensor-" + std::to_string(i), agent::kLowestIntervalMs});

    agent::BusPoller poller(bus);
    long long polls = 0;
    long long answers = 0;
    double busy = 0;
    bool counting = false;
    QObject::connect(&poller, &agent::BusPoller::Polled, [&](int) { polls += counting; });
    QObject::connect(&poller, &agent::BusPoller::Answered, [&](int, const agent::SensorReading&, std::chrono::microseconds) { answers += counting; });
    QObject::connect(&poller, &agent::BusPoller::BusyRatioMeasured, [&](double ratio) { busy = ratio; });
    poller.Start();

    // A second to settle, then the measured run.
    QElapsedTimer clock;
    double cpuAtStart = 0;
    QTimer::singleShot(1000, [&] {
        counting = true;
        cpuAtStart = CpuSeconds();
        clock.start();
        QTimer::singleShot(seconds * 1000, [&] { QCoreApplication::quit(); });
    });
    app.exec();
    const double elapsed = clock.nsecsElapsed() / 1e9;
    const double cpu = CpuSeconds() - cpuAtStart;
    const double rate = polls / elapsed;
    const double limit = LineLimitPerSecond(baud);
    std::printf("baud: %d\nsensors: %d\nseconds: %.1f\npolls: %lld\nanswers: %lld\n", baud, sensors, elapsed, polls, answers);
    const double simulatorLimit = ReplyOnlyLimitPerSecond(baud);
    std::printf("polls_per_second: %.2f\nline_limit_per_second: %.2f\nshare_of_line_limit: %.3f\n", rate, limit, rate / limit);
    std::printf("simulator_limit_per_second: %.2f\nshare_of_simulator_limit: %.3f\n", simulatorLimit, rate / simulatorLimit);
    std::printf("busy_ratio: %.3f\ncpu_ms_per_poll: %.3f\n", busy, polls > 0 ? cpu * 1000 / polls : 0.0);
    return 0;
}
