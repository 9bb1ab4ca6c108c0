// The longest stall of the window's event loop while it polls pv28d4n-sim at
// 50 ms, first without recording, then while recording every reply to a CSV
// file. A 1 ms timer runs beside the polling; a stall is how much later than
// due it fired.
//
// Usage: pv28d4n-recording-stall-bench [SECONDS] [RECORD_FOLDER]
// (default: 30 s per phase, the record file in a temporary folder)

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/application.h"
#include "app/message_box.h"
#include "app/prepare_application.h"
#include "child_process.h"

namespace {

// Limits both the wait for the simulator's first line and the wait for its end.
constexpr int kStartWaitMs = 5000;

struct Stalls {
    double longestMs = 0;
    double p999Ms = 0;
    long polls = 0;
    long replies = 0;
};

// Runs the event loop for the given time while a 1 ms timer notes how late it fires.
Stalls MeasureStalls(app::Application& program, int seconds)
{
    std::vector<double> lateMs;
    QElapsedTimer clock;
    clock.start();
    qint64 previous = clock.nsecsElapsed();
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        // A gap of 3.4 ms since the last firing counts as 2.4 ms late; a firing that comes early
        // counts as 0.
        lateMs.push_back(std::max(0.0, double(now - previous) / 1e6 - 1.0));
        // Each gap starts at the previous firing, so one long stall is not counted again in the
        // firings after it.
        previous = now;
    });
    const long pollsBefore = program.Window().Text(QStringLiteral("lblCounter")).toLong();
    const long eventsBefore = program.State().RxEventCount;
    probe.start();
    // The polling and the probe share this thread's event loop, so whatever blocks the loop delays
    // the probe as well.
    QTest::qWait(seconds * 1000);
    probe.stop();
    std::sort(lateMs.begin(), lateMs.end());
    Stalls stalls;
    if (!lateMs.empty()) {
        stalls.longestMs = lateMs.back();
        // With 30000 firings this is index 29970, which leaves 29 later ones above it. Up to 1000
        // firings it is the last index, the same value as the longest stall.
        stalls.p999Ms = lateMs[std::min(lateMs.size() - 1, lateMs.size() * 999 / 1000)];
    }
    stalls.polls = program.Window().Text(QStringLiteral("lblCounter")).toLong() - pollsBefore;
    stalls.replies = program.State().RxEventCount - eventsBefore;
    return stalls;
}

void Print(const char* phase, const Stalls& stalls)
{
    std::printf("%s_polls: %ld\n", phase, stalls.polls);
    std::printf("%s_replies: %ld\n", phase, stalls.replies);
    std::printf("%s_longest_stall_ms: %.2f\n", phase, stalls.longestMs);
    std::printf("%s_stall_p99.9_ms: %.2f\n", phase, stalls.p999Ms);
    std::fflush(stdout);
}

// Counts line ends, so a last line without one is left out; -1 when the file cannot be opened.
long LineCount(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readAll().count('\n');
}

}  // namespace

int main(int argc, char* argv[])
{
    // Has to come before QApplication, which picks its platform plugin when constructed. A
    // platform already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    app::PrepareApplication(application);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    // atoi gives 0 for text that is not a number, so that ends here too.
    if (seconds < 1) {
        std::fprintf(stderr, "usage: pv28d4n-recording-stall-bench [SECONDS] [RECORD_FOLDER]\n");
        return 2;
    }
    // Declared before the simulator and the program, so the folder is removed only after both are
    // destroyed.
    QTemporaryDir temporary;
    const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : temporary.path();

    bench::ChildProcess sim;
    std::string error;
    std::string line;
    if (!sim.Start({PV28D4N_SIM_PATH, "--baud", "9600"}, bench::ChildProcess::Output::Pipe, false, error) ||
        !sim.ReadLine(line, kStartWaitMs) || !line.starts_with("PTY /dev/")) {
        std::fprintf(stderr, "pv28d4n-sim did not start: %s %s\n", error.c_str(), line.c_str());
        return 1;
    }
    // Cuts off "PTY ": from "PTY /dev/pts/3" the device /dev/pts/3 remains. The variables are set
    // before the Application below is constructed.
    qputenv("PV28D4N_COM1", QByteArray::fromStdString(line.substr(4)));
    qputenv("PV28D4N_CONFIG_DIR", temporary.path().toLocal8Bit());
    QFile commSet(temporary.filePath(QStringLiteral("comm.set")));
    if (commSet.open(QIODevice::WriteOnly))
        commSet.write("1,9600\r\n");
    // Closing writes out the buffered line before the program starts.
    commSet.close();
    QStringList messages;
    app::SetMessageBoxHook([&](const QString& text, const QString&, exchange::MessageIcon) { messages << text; });

    app::Application program;
    program.Start();
    program.Window().SetText(QStringLiteral("txtTimerSet"), QStringLiteral("50"));
    qobject_cast<QAbstractButton*>(program.Window().Control(QStringLiteral("cmdOneM")))->click();
    // Leaves the first second, about 20 polls at 50 ms, out of the plain phase.
    QTest::qWait(1000);

    std::printf("interval_ms: 50\nbaud: 9600\nseconds_per_phase: %d\n", seconds);
    Print("plain", MeasureStalls(program, seconds));
    const QString path = QDir(folder).filePath(QStringLiteral("stall-bench.csv"));
    if (!program.Extras().Recording().Start(path)) {
        std::fprintf(stderr, "cannot record to %s\n", qPrintable(path));
        return 1;
    }
    // The same program goes on polling as in the plain phase, so the recording is what differs
    // between the two.
    Print("recording", MeasureStalls(program, seconds));
    program.Extras().Recording().Stop();
    qobject_cast<QAbstractButton*>(program.Window().Control(QStringLiteral("cmdStopOnce")))->click();
    QTest::qWait(500);
    // Counted after the recording was stopped; one line of the file is not counted as a row.
    std::printf("rows_written: %ld\n", LineCount(path) - 1);
    std::printf("messages: %lld\n", static_cast<long long>(messages.size()));
    // Also removes the record from a folder given on the command line.
    QFile::remove(path);
    sim.Signal(SIGTERM);
    sim.Reap(kStartWaitMs);
    return 0;
}
