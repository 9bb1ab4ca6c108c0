// How often the bus view's walk refreshes every value of a bus: the
// simulated sensors served over TCP, which paces its replies at the rate as
// a serial server paces its RS-485 side (a pty carries bytes at any speed),
// each answering after its usual turnaround. After the first pass, the walk
// runs for a while and each address's longest time between two answers is
// taken: the bus's figure is the longest of them. Beside it: what a real
// RS-485 line allows for one round (each read's request and reply at the rate
// and two inter-frame silences), and the round this simulator allows (its
// paced reply, its turnaround and one silence: the request crosses TCP
// unpaced); the difference between the two is added to the measured figure
// as its estimate on a real line.
//
// Usage: pv28d4n-bus-view-bench [--baud B] [--sensors N] [--seconds S] [--silent M]
// (N sensors at 1..N; M more addresses after them that nobody answers at.)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "bus_view/bus_walk.h"
#include "master/bus_timing.h"
#include "sim_process.h"

namespace {

constexpr int kRequestBytes = 8;
constexpr int kReplyBytes = 15;  // address, function, count, five registers, CRC
constexpr int kBitsPerCharacter = 10;
constexpr int kSimTurnaroundMs = 5;  // the simulator's default --delay

double Seconds(std::chrono::microseconds time)
{
    return std::chrono::duration<double>(time).count();
}

double LineRoundSeconds(int baud, int sensors)
{
    const double bytes = double((kRequestBytes + kReplyBytes) * kBitsPerCharacter) / baud;
    return sensors * (bytes + 2 * Seconds(master::InterFrameSilence(baud)));
}

double SimRoundSeconds(int baud, int sensors)
{
    const double reply = double(kReplyBytes * kBitsPerCharacter) / baud;
    return sensors * (reply + kSimTurnaroundMs / 1000.0 + Seconds(master::InterFrameSilence(baud)));
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    int baud = 9600;
    int sensors = 32;
    int seconds = 10;
    int silent = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--baud") == 0)
            baud = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--sensors") == 0)
            sensors = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--silent") == 0)
            silent = std::atoi(argv[i + 1]);
    }
    if (sensors < 1 || sensors + silent > 247 || seconds < 1) {
        std::fprintf(stderr, "usage: pv28d4n-bus-view-bench [--baud B] [--sensors 1..247] [--seconds S] [--silent M]\n");
        return 2;
    }

    SimProcess sim;
    if (!sim.startServing({"--address", QStringLiteral("1-%1").arg(sensors), "--baud", QString::number(baud)},
                          SimProcess::Line::Tcp)) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(sim.problem()));
        return 1;
    }
    std::vector<int> addresses;
    for (int address = 1; address <= sensors + silent; ++address)
        addresses.push_back(address);

    using Clock = std::chrono::steady_clock;
    std::map<int, Clock::time_point> last;
    std::map<int, Clock::duration> longest;
    long reads = 0;
    bool measuring = false;
    Clock::time_point measureStart;
    busview::BusWalk walk;
    QObject::connect(&walk, &busview::BusWalk::Answered, &app, [&](int address, const model::Reading&) {
        const Clock::time_point now = Clock::now();
        if (!measuring && walk.Plan().FirstPassDone()) {
            measuring = true;
            measureStart = now;
            last.clear();
            QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
        }
        if (measuring) {
            ++reads;
            if (const auto before = last.find(address); before != last.end())
                longest[address] = std::max(longest[address], now - before->second);
            last[address] = now;
        }
    });
    QObject::connect(&walk, &busview::BusWalk::LineDown, &app, [&](const QString& why) {
        std::fprintf(stderr, "line down: %s\n", qPrintable(why));
        app.exit(1);
    });
    walk.Start({std::nullopt, sim.lineAddress()}, baud, addresses);
    if (app.exec() != 0)
        return 1;
    const double measured = Seconds(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - measureStart));

    Clock::duration worst{};
    int answering = 0;
    for (const auto& [address, interval] : longest) {
        worst = std::max(worst, interval);
        ++answering;
    }
    const double worstSeconds = Seconds(std::chrono::duration_cast<std::chrono::microseconds>(worst));
    const double onLine = worstSeconds + LineRoundSeconds(baud, sensors) - SimRoundSeconds(baud, sensors);
    std::printf("baud: %d\n", baud);
    std::printf("sensors: %d (answering: %d), silent addresses: %d\n", sensors, answering, silent);
    std::printf("reads_per_second: %.1f\n", reads / measured);
    std::printf("line_limit_round_s: %.3f\n", LineRoundSeconds(baud, sensors));
    std::printf("simulator_limit_round_s: %.3f\n", SimRoundSeconds(baud, sensors));
    std::printf("longest_refresh_s: %.3f (measured, over %.0f s)\n", worstSeconds, measured);
    std::printf("longest_refresh_on_a_line_s: %.3f (estimate)\n", onLine);
    return answering == sensors ? 0 : 1;
}
