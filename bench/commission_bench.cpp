// The commissioning round against pv28d4n-sim with K sensors arriving one
// after another at 9600 baud: for each sensor the time from the first request
// that finds it at the factory address to its row on disk, split into
//  - the line's share: every frame's bytes at 10 bits a character, and the
//    3.5-character silence after each reply;
//  - the waits for replies that must not come (a free address, the factory
//    address after the change): the reply time-out, the tool's setting;
//  - the simulated sensor's turnaround (--delay) before each reply;
//  - the tool's overhead: the rest (event loop, timers, checks, the sheet
//    written through a temporary file and renamed).
// Goal: the overhead below 10 % of the line's share.
// The simulator's frame log (--log) gives the frames; its --reply-times file
// (CLOCK_MONOTONIC) ties the log's clock to this program's steady clock. The
// simulator paces its replies at the rate but a pty carries the requests at
// once, so the time a real line takes for the requests is added to the total.
// Usage: pv28d4n-commission-bench [SENSORS] (default 10);
// PV28D4N_BENCH_GAPS=I also prints the overhead gap by gap for sensor I+1.
#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <tuple>
#include <cstdio>
#include <cstdlib>

#include "commissioning/commissioning_round.h"
#include "commissioning/site_sheet.h"
#include "master/bus_timing.h"
#include "sim_process.h"

namespace {

constexpr int kBaud = 9600;
constexpr int kSimDelayMs = 5;

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double CharSeconds(int bytes)
{
    return bytes * 10.0 / kBaud;
}

struct LogFrame {
    double time = 0;  // on the steady clock, once tied
    bool request = false;
    int bytes = 0;
    int replyBytes = 0;  // of a request: the length of the reply it calls for
    bool answered = false;  // a request the next line answers
};

struct Share {
    double line = 0;        // frames and silences at 9600 baud
    double silent = 0;      // time-outs beyond the request's bytes
    double turnaround = 0;  // the sensor's
};

QList<LogFrame> ReadLog(const QString& log, const QString& replyTimesPath)
{
    QList<double> replyTimes;
    QFile times(replyTimesPath);
    if (times.open(QIODevice::ReadOnly))
        for (const QByteArray& line : times.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                replyTimes.append(line.trimmed().toDouble() / 1e9);
    static const QRegularExpression frame(QStringLiteral("^\\[\\s*([0-9.]+)\\] (in |out)\\s+([0-9A-F ]+?)(\\s+;.*)?$"));
    QList<LogFrame> frames;
    double offset = 0;
    bool tied = false;
    int replies = 0;
    for (const QString& line : log.split('\n')) {
        const auto match = frame.match(line);
        if (!match.hasMatch())
            continue;
        LogFrame f;
        f.time = match.captured(1).toDouble();
        f.request = match.captured(2) == QLatin1String("in ");
        const QStringList hex = match.captured(3).split(' ', Qt::SkipEmptyParts);
        f.bytes = static_cast<int>(hex.size());
        if (f.request && hex.size() >= 6)
            f.replyBytes = hex[1] == QLatin1String("03") ? 5 + 2 * hex[5].toInt(nullptr, 16) : 6;
        if (!f.request) {
            // The log line comes when the reply's last byte has gone, as the reply time does.
            if (!tied && replies < replyTimes.size()) {
                offset = replyTimes[replies] - f.time;
                tied = true;
            }
            ++replies;
            if (!frames.isEmpty() && frames.back().request)
                frames.back().answered = true;
        }
        frames.append(f);
    }
    for (LogFrame& f : frames)
        f.time += offset;
    return frames;
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int sensors = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    QTemporaryDir folder;
    const QString replyTimes = folder.filePath("reply-times");
    SimProcess sim;
    if (!sim.startServing({"--arrivals", QString::number(sensors), "--baud", QString::number(kBaud), "--delay",
                           QString::number(kSimDelayMs), "--log", "--reply-times", replyTimes})) {
        std::fprintf(stderr, "the simulator did not start: %s\n", qPrintable(sim.problem()));
        return 1;
    }
    commissioning::RoundSettings settings;
    settings.port = sim.lineAddress();
    settings.baud = kBaud;
    settings.firstAddress = 10;
    settings.count = sensors;
    const QString sheet = folder.filePath("site.csv");
    QList<double> onDisk;
    commissioning::Round round;
    QObject::connect(&round, &commissioning::Round::NeedsLabel, &round, [&](int sequence, int) {
        QTimer::singleShot(0, &round, [&round, sequence] { round.SupplyLabel(QStringLiteral("room-%1").arg(sequence)); });
    });
    QObject::connect(&round, &commissioning::Round::RowDone, &round, [&](const commissioning::CommissionedSensor&) {
        commissioning::WriteSheet(round.Rows(), sheet, nullptr);
        onDisk.append(Now());
    });
    QObject::connect(&round, &commissioning::Round::Finished, &app, [&] { app.quit(); });
    round.Start(settings);
    app.exec();
    sim.stop();
    if (onDisk.size() != sensors || round.DoneCount() != sensors) {
        std::fprintf(stderr, "the round ended with %d of %d sensors done\n", round.DoneCount(), sensors);
        return 1;
    }

    const QList<LogFrame> frames = ReadLog(sim.standardError(), replyTimes);
    master::BusTiming timing;
    timing.baud = kBaud;
    const double silence = std::chrono::duration<double>(master::InterFrameSilence(kBaud)).count();
    const auto seconds = [](auto duration) { return std::chrono::duration<double>(duration).count(); };
    double sumWall = 0, sumLine = 0, sumSilent = 0, sumTurn = 0, sumOverhead = 0;
    std::printf("sensor  on the pty ms  line ms  silent waits ms  turnaround ms  overhead ms  at 9600 ms  overhead/line\n");
    double previous = 0;
    for (int s = 0; s < sensors; ++s) {
        Share share;
        double start = -1;
        double overhead = 0;
        double ready = -1;  // when the line let the tool go on after the request before
        const LogFrame* request = nullptr;
        std::tuple<Share, double, double> beforeLast;
        for (const LogFrame& f : frames) {
            if (f.time <= previous || f.time > onDisk[s])
                continue;
            // From the request that found the sensor: the first answered one after the last row.
            if (start < 0 && !(f.request && f.answered))
                continue;
            if (start < 0)
                start = f.time;
            share.line += CharSeconds(f.bytes);
            if (!f.request) {
                // The master takes the reply in when it is due on a real line,
                // where the request's bytes take their time (on a pty they take
                // none, so the reply comes sooner than it could), and the bus
                // must then be quiet for 3.5 characters before the next request.
                share.line += silence;
                ready = std::max(request->time + CharSeconds(request->bytes + request->replyBytes), f.time) + silence;
                continue;
            }
            if (ready >= 0) {
                overhead += f.time - ready;
                if (std::getenv("PV28D4N_BENCH_GAPS") && s == std::atoi(std::getenv("PV28D4N_BENCH_GAPS")))
                    std::printf("gap before a %d-byte request: %.2f ms\n", f.bytes, (f.time - ready) * 1000);
            }
            // A silent request last in the window is the next sensor's first
            // poll, logged a hair before the row on the tied clocks: not this sensor's.
            beforeLast = {share, overhead, ready};
            request = &f;
            const double timeout = seconds(master::ReplyTimeout(timing, std::size_t(f.bytes), std::size_t(f.replyBytes)));
            if (f.answered) {
                share.turnaround += kSimDelayMs / 1000.0;
            } else {
                share.silent += timeout - CharSeconds(f.bytes);
                ready = f.time + timeout;
            }
        }
        if (request && !request->answered)
            std::tie(share, overhead, ready) = beforeLast;
        if (std::getenv("PV28D4N_BENCH_GAPS") && s == std::atoi(std::getenv("PV28D4N_BENCH_GAPS")))
            std::printf("last reply to row on disk: %.2f ms\n", (onDisk[s] - (ready - silence)) * 1000);
        overhead += onDisk[s] - (ready - silence);
        const double real = share.line + share.silent + share.turnaround + overhead;
        std::printf("%6d  %13.1f  %7.1f  %15.1f  %13.1f  %11.1f  %10.1f  %12.1f%%\n", s + 1, (onDisk[s] - start) * 1000,
                    share.line * 1000, share.silent * 1000, share.turnaround * 1000, overhead * 1000, real * 1000,
                    100 * overhead / share.line);
        sumWall += onDisk[s] - start;
        sumLine += share.line;
        sumSilent += share.silent;
        sumTurn += share.turnaround;
        sumOverhead += overhead;
        previous = onDisk[s];
    }
    std::printf("mean    %13.1f  %7.1f  %15.1f  %13.1f  %11.1f  %10.1f  %12.1f%%\n", sumWall * 1000 / sensors,
                sumLine * 1000 / sensors, sumSilent * 1000 / sensors, sumTurn * 1000 / sensors, sumOverhead * 1000 / sensors,
                (sumLine + sumSilent + sumTurn + sumOverhead) * 1000 / sensors, 100 * sumOverhead / sumLine);
    std::printf("goal: overhead below 10%% of the line's share: %s\n", sumOverhead < 0.1 * sumLine ? "met" : "NOT met");
    return 0;
}
