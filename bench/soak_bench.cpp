// Soak: the real window (offscreen) polls pv28d4n-sim cyclically at 50 ms for
// N polls and prints its resident memory at the start, at the half and at
// the end. The growth over the second half must stay under 1 MiB; the exit
// code says whether it did.
//
// Usage: pv28d4n-soak [--polls N] [--report-only]
// (default 72000 polls, one hour; --report-only prints the figures and ends
// well whatever the growth, for runs under a sanitizer, whose own bookkeeping
// grows with every allocation)

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/application.h"
#include "app/message_box.h"
#include "app/prepare_application.h"
#include "child_process.h"

namespace {

constexpr int kStartWaitMs = 5000;
constexpr long kDefaultPolls = 72000;
constexpr long kWarmUpPolls = 100;
constexpr double kGrowthLimitKiB = 1024;
// The poll counter's caption starts again after 65535.
constexpr long kPollCounterWrap = 65536;

long ResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Polls sent so far, read from the poll counter caption across its wraps.
class PollCount {
public:
    explicit PollCount(const app::FrmMain& window) : window_(window) {}
    long Now()
    {
        const long shown = window_.Text(QStringLiteral("lblCounter")).toLong();
        if (shown < lastShown_)
            wrapped_ += kPollCounterWrap;
        lastShown_ = shown;
        return wrapped_ + shown - 1;
    }

private:
    const app::FrmMain& window_;
    long lastShown_ = 0;
    long wrapped_ = 0;
};

bool WaitFor(long polls, PollCount& count)
{
    QEventLoop loop;
    QTimer check;
    check.setInterval(200);
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (count.Now() >= polls)
            loop.quit();
    });
    check.start();
    loop.exec();
    return true;
}

}  // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    long polls = kDefaultPolls;
    bool reportOnly = false;
    for (int i = 1; i < argc; ++i) {
        char* end = nullptr;
        if (std::string(argv[i]) == "--report-only") {
            reportOnly = true;
            continue;
        }
        if (std::string(argv[i]) == "--polls" && i + 1 < argc) {
            polls = std::strtol(argv[++i], &end, 10);
            if (*end == '\0' && polls >= 2 * kWarmUpPolls)
                continue;
        }
        std::fprintf(stderr, "usage: pv28d4n-soak [--polls N] [--report-only]   (N at least %ld)\n", 2 * kWarmUpPolls);
        return 2;
    }

    QApplication application(argc, argv);
    app::PrepareApplication(application);

    bench::ChildProcess sim;
    std::string error;
    std::string line;
    if (!sim.Start({PV28D4N_SIM_PATH}, bench::ChildProcess::Output::Pipe, false, error)
        || !sim.ReadLine(line, kStartWaitMs) || !line.starts_with("PTY /dev/")) {
        std::fprintf(stderr, "pv28d4n-soak: the simulator did not start: %s\n", error.c_str());
        return 1;
    }
    QTemporaryDir config;
    qputenv("PV28D4N_COM1", QByteArray::fromStdString(line.substr(4)));
    qputenv("PV28D4N_CONFIG_DIR", config.path().toLocal8Bit());
    QFile commSet(config.filePath(QStringLiteral("comm.set")));
    if (!commSet.open(QIODevice::WriteOnly) || commSet.write("1,9600\r\n") != 8)
        return 1;
    commSet.close();
    long messages = 0;
    app::SetMessageBoxHook([&](const QString&, const QString&, exchange::MessageIcon) { ++messages; });

    long replies = 0;
    {
        app::Application program;
        program.Start();
        QObject::connect(&program.MSComm1(), &seriallink::SerialComponent::OnComm, [&] {
            if (program.MSComm1().CommEvent() == seriallink::comEvReceive)
                ++replies;
        });
        program.Window().SetText(QStringLiteral("txtTimerSet"), QStringLiteral("50"));
        program.Sensor().StartCycle();

        PollCount count(program.Window());
        WaitFor(kWarmUpPolls, count);
        const long startKiB = ResidentKiB();
        std::printf("polls: %ld  rss_start_kib: %ld\n", count.Now(), startKiB);
        std::fflush(stdout);
        WaitFor(polls / 2, count);
        const long halfKiB = ResidentKiB();
        std::printf("polls: %ld  rss_half_kib: %ld\n", count.Now(), halfKiB);
        std::fflush(stdout);
        WaitFor(polls, count);
        const long endKiB = ResidentKiB();
        program.Sensor().StopCycle();
        const long sent = count.Now();
        std::printf("polls: %ld  rss_end_kib: %ld\n", sent, endKiB);

        const long growth = endKiB - halfKiB;
        std::printf("replies_received: %ld  messages: %ld\n", replies, messages);
        std::printf("rss_growth_second_half_kib: %ld  (limit %.0f)\n", growth, kGrowthLimitKiB);
        const bool held = growth < kGrowthLimitKiB;
        std::printf("soak: %s\n", reportOnly ? "figures only" : held ? "PASS" : "FAIL");
        app::SetMessageBoxHook({});
        sim.Signal(SIGTERM);
        sim.Reap(kStartWaitMs);
        return held || reportOnly ? 0 : 1;
    }
}
