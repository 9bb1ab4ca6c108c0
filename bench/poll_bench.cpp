// Cyclic polling at 50 ms against pv28d4n-sim, the real program beside
// mbpoll: how many polls are answered and shown, how late the values reach
// the boxes, and what it costs in CPU time, wake-ups and memory. The window
// is shown on the platform QT_QPA_PLATFORM names (offscreen unless set; xcb
// with DISPLAY for a real X server).
//
// Usage: pv28d4n-poll-bench [--polls N] [--no-mbpoll] [--one-at-a-time] [--paints] [--tcp] [BAUD...]
// (default: 2000 polls at 9600 and at 19200 baud, mbpoll running at the same
// time as the tool, each on a simulator of its own; --one-at-a-time runs
// mbpoll after the tool; --paints lists which widgets a poll repaints; --tcp
// puts the window's simulator behind loopback TCP, as a serial device server,
// while mbpoll, which cannot speak RTU over TCP, stays on a pseudo-terminal)

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/application.h"
#include "app/message_box.h"
#include "app/prepare_application.h"
#include "child_process.h"
#include "process_figures.h"
#include "cli/percentile.h"

namespace {

constexpr int kIntervalMs = 50;
constexpr int kStartWaitMs = 5000;
// Long enough for the last reply at the slowest rate the window offers.
constexpr int kSettleMs = 500;

struct Options {
    std::vector<int> bauds;
    long polls = 2000;
    bool mbpoll = true;
    bool oneAtATime = false;
    bool paints = false;
    bool tcp = false;
    std::string error;
};

Options ParseOptions(int argc, char* argv[])
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        char* end = nullptr;
        if (arg == "--polls" && i + 1 < argc) {
            options.polls = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || options.polls < 1 || options.polls > 65000)
                options.error = "--polls takes 1 to 65000";
        } else if (arg == "--no-mbpoll") {
            options.mbpoll = false;
        } else if (arg == "--one-at-a-time") {
            options.oneAtATime = true;
        } else if (arg == "--paints") {
            options.paints = true;
        } else if (arg == "--tcp") {
            options.tcp = true;
        } else {
            const long baud = std::strtol(arg.c_str(), &end, 10);
            if (*end != '\0' || baud < 50 || baud > 4000000)
                options.error = "unknown argument " + arg;
            options.bauds.push_back(static_cast<int>(baud));
        }
    }
    if (options.bauds.empty())
        options.bauds = {9600, 19200};
    return options;
}

long long MonotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

double CpuSeconds(const rusage& usage)
{
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

rusage OwnUsage()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage;
}

void Print(const char* name, const char* format, double value)
{
    std::printf("%s: ", name);
    std::printf(format, value);
    std::printf("\n");
    std::fflush(stdout);
}

// pv28d4n-sim on a pseudo-terminal of its own, or serving on a loopback TCP
// port; Device() is the address for a COM entry.
class Sim {
public:
    enum class Line { Pty, Tcp };

    Sim(int baud, const std::string& replyTimesPath, Line kind = Line::Pty)
    {
        std::vector<std::string> argv = {PV28D4N_SIM_PATH, "--baud", std::to_string(baud)};
        if (!replyTimesPath.empty())
            argv.insert(argv.end(), {"--reply-times", replyTimesPath});
        if (kind == Line::Tcp)
            argv.insert(argv.end(), {"--tcp", "127.0.0.1:0"});
        if (!process_.Start(argv, bench::ChildProcess::Output::Pipe, false, error_))
            return;
        std::string line;
        if (!process_.ReadLine(line, kStartWaitMs))
            error_ = "pv28d4n-sim did not start";
        else if (line.starts_with("PTY /dev/"))
            device_ = line.substr(4);
        else if (line.starts_with("TCP "))
            device_ = "tcp://" + line.substr(4);
        else
            error_ = "pv28d4n-sim did not name its line (got '" + line + "')";
    }
    ~Sim()
    {
        process_.Signal(SIGTERM);
        process_.Reap(kStartWaitMs);
    }

    const std::string& Device() const { return device_; }
    const std::string& Error() const { return error_; }

private:
    bench::ChildProcess process_;
    std::string device_;
    std::string error_;
};

std::vector<long long> ReadReplyTimes(const QString& path)
{
    std::vector<long long> times;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return times;
    while (!file.atEnd()) {
        bool ok = false;
        const long long t = file.readLine().trimmed().toLongLong(&ok);
        if (ok)
            times.push_back(t);
    }
    std::sort(times.begin(), times.end());
    return times;
}

// From the simulator's last reply byte to the values being in the boxes.
std::vector<double> AddedLatenciesMs(const std::vector<long long>& shown, const std::vector<long long>& replyEnds)
{
    std::vector<double> latencies;
    for (const long long t : shown) {
        const auto after = std::upper_bound(replyEnds.begin(), replyEnds.end(), t);
        if (after != replyEnds.begin())
            latencies.push_back(double(t - *std::prev(after)) / 1e6);
    }
    std::sort(latencies.begin(), latencies.end());
    return latencies;
}

// CLOCK_MONOTONIC times of one run, in nanoseconds.
struct Timeline {
    long long started = 0;             // the click on cmdOneM
    std::vector<long long> sent;       // after each tick's poll went out
    std::vector<long long> shown;      // after each reply went through the block walk
    std::vector<long long> replyEnds;  // the simulator's last byte of each reply
};

struct ToolFigures {
    bool ok = false;
    long pollsSent = 0;
    long repliesShown = 0;
    long eventsCounted = 0;
    std::vector<double> latenciesMs;
    Timeline timeline;
    double cpuSeconds = 0;
    double wallSeconds = 0;
    long contextSwitches = 0;
    long eventLoopWaits = 0;
    QStringList messages;
};

// What the bench's helper thread (mbpoll's run) costs, kept out of the tool's figures.
struct HelperThread {
    std::function<double()> cpuSeconds;
    std::function<pid_t()> threadId;
};

// Paint events per widget, for finding what a poll repaints.
class PaintCounter : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && counting) {
            const QString name = watched->objectName();
            ++counts[name.isEmpty() ? QString::fromLatin1(watched->metaObject()->className()) + u'@' +
                                          (watched->parent() ? watched->parent()->objectName() : QString())
                                    : name];
        }
        return false;
    }
    void Print(long polls) const
    {
        QList<std::pair<long, QString>> sorted;
        for (auto it = counts.begin(); it != counts.end(); ++it)
            sorted.append({it.value(), it.key()});
        std::sort(sorted.begin(), sorted.end(), std::greater<>());
        for (const auto& [count, name] : sorted)
            std::printf("paints_per_poll %s: %.2f\n", qPrintable(name), double(count) / double(std::max(1L, polls)));
    }
    bool counting = false;
    QHash<QString, long> counts;
};

bool ClickButton(app::Application& program, const QString& name)
{
    auto* button = qobject_cast<QAbstractButton*>(program.Window().Control(name));
    if (!button)
        return false;
    button->click();
    return true;
}

long CaptionNumber(app::Application& program, const QString& name)
{
    return program.Window().Text(name).toLong();
}

// Runs the cycle until `polls` polls went out, then lets the last reply come in.
void PollCycle(app::Application& program, long polls, const HelperThread& helper, ToolFigures& figures)
{
    Timeline& timeline = figures.timeline;
    QEventLoop loop;
    seriallink::MSComm& comm = program.MSComm1();
    // Connected after the request engine, so this runs once the values are in the boxes.
    QObject::connect(&comm, &seriallink::SerialComponent::OnComm, &loop, [&] {
        const long long now = MonotonicNs();
        if (comm.CommEvent() == seriallink::comEvReceive && program.State().CmdType == exchange::CmdBlockRead)
            timeline.shown.push_back(now);
    });
    // The cycle starts both counters at 1, so the polls sent are one less than the caption.
    bool stopping = false;
    long long stopNs = 0;
    QObject::connect(&program.Sensor().Timer2(), &QTimer::timeout, &loop, [&] {
        if (!stopping)
            timeline.sent.push_back(MonotonicNs());
        if (stopping || CaptionNumber(program, QStringLiteral("lblCounter")) - 1 < polls)
            return;
        stopping = true;
        stopNs = MonotonicNs();
        ClickButton(program, QStringLiteral("cmdStopOnce"));
        QTimer::singleShot(kSettleMs, &loop, &QEventLoop::quit);
    });
    // Only for a cycle that stops advancing, for instance when the port is lost.
    QTimer::singleShot(static_cast<int>(polls * kIntervalMs * 2 + 10000), &loop, &QEventLoop::quit);

    // Each time the window thread's event loop asked the kernel to wait for
    // its timers and descriptors: with a reply taken byte by byte, once a byte.
    long waits = 0;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop, [&] {
        if (!stopping)
            ++waits;
    });

    program.Window().SetText(QStringLiteral("txtTimerSet"), QString::number(kIntervalMs));
    const pid_t helperThread = helper.threadId();
    const double switchesBefore = ContextSwitches(::getpid(), helperThread);
    const rusage before = OwnUsage();
    const double otherBefore = helper.cpuSeconds();
    const long long startNs = MonotonicNs();
    timeline.started = startNs;
    ClickButton(program, QStringLiteral("cmdOneM"));
    loop.exec();
    figures.cpuSeconds = CpuSeconds(OwnUsage()) - CpuSeconds(before) - (helper.cpuSeconds() - otherBefore);
    figures.contextSwitches = static_cast<long>(ContextSwitches(::getpid(), helperThread) - switchesBefore);
    figures.eventLoopWaits = waits;
    figures.wallSeconds = double((stopping ? stopNs : MonotonicNs()) - startNs) / 1e9;
    program.Sensor().StopCycle();
    figures.pollsSent = CaptionNumber(program, QStringLiteral("lblCounter")) - 1;
    figures.eventsCounted = CaptionNumber(program, QStringLiteral("lblErrCounter")) - 1;
}

ToolFigures RunTool(int baud, long polls, Sim::Line line, const HelperThread& helper, PaintCounter* paints)
{
    ToolFigures figures;
    QTemporaryDir dir;
    const QString replyTimesPath = dir.filePath(QStringLiteral("reply-times"));
    Sim sim(baud, replyTimesPath.toStdString(), line);
    if (!sim.Error().empty()) {
        std::fprintf(stderr, "%s\n", sim.Error().c_str());
        return figures;
    }
    qputenv("PV28D4N_COM1", QByteArray::fromStdString(sim.Device()));
    qputenv("PV28D4N_CONFIG_DIR", dir.path().toLocal8Bit());
    QFile commSet(dir.filePath(QStringLiteral("comm.set")));
    if (!commSet.open(QIODevice::WriteOnly) || commSet.write("1," + QByteArray::number(baud) + "\r\n") < 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(commSet.fileName()));
        return figures;
    }
    commSet.close();
    app::SetMessageBoxHook([&figures](const QString& text, const QString&, exchange::MessageIcon) { figures.messages << text; });

    {
        app::Application program;
        program.Start();
        if (!program.MSComm1().PortOpen()) {
            std::fprintf(stderr, "COM1 (%s) did not open: %s\n", sim.Device().c_str(),
                         qPrintable(program.MSComm1().LastErrorText()));
            return figures;
        }
        // Start-up's painting is over before the cycle starts.
        QCoreApplication::processEvents();
        if (paints)
            paints->counting = true;
        PollCycle(program, polls, helper, figures);
        if (paints)
            paints->counting = false;
    }
    app::SetMessageBoxHook({});
    figures.timeline.replyEnds = ReadReplyTimes(replyTimesPath);
    figures.repliesShown = static_cast<long>(figures.timeline.shown.size());
    figures.latenciesMs = AddedLatenciesMs(figures.timeline.shown, figures.timeline.replyEnds);
    figures.ok = true;
    return figures;
}

struct MbpollFigures {
    bool ok = false;
    long polls = 0;
    long replies = 0;
    double cpuSeconds = 0;
    double wallSeconds = 0;
    long contextSwitches = 0;
};

// "2000 frames transmitted, 2000 received, 0 errors, 0.0% frame loss"
void ReadMbpollStatistics(const std::vector<std::string>& lines, MbpollFigures& figures)
{
    for (const std::string& line : lines) {
        long sent = 0;
        long received = 0;
        if (std::sscanf(line.c_str(), "%ld frames transmitted, %ld received", &sent, &received) == 2) {
            figures.polls = sent;
            figures.replies = received;
        }
    }
}

MbpollFigures RunMbpoll(int baud, long polls)
{
    MbpollFigures figures;
    Sim sim(baud, {});
    if (!sim.Error().empty()) {
        std::fprintf(stderr, "%s\n", sim.Error().c_str());
        return figures;
    }
    // Holding registers 0 to 4 of address 1, register numbers from 0, 8N1.
    const std::vector<std::string> argv = {"mbpoll", "-m", "rtu", "-a", "1", "-t", "4", "-0", "-r", "0", "-c", "5",
                                           "-b", std::to_string(baud), "-d", "8", "-s", "1", "-P", "none",
                                           "-l", std::to_string(kIntervalMs), sim.Device()};
    bench::ChildProcess mbpoll;
    std::string error;
    const long long startNs = MonotonicNs();
    if (!mbpoll.Start(argv, bench::ChildProcess::Output::Terminal, true, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return figures;
    }
    // Each poll prints "-- Polling slave 1..." and then one line per register.
    long started = 0;
    long blocks = 0;
    std::string line;
    while (blocks < polls && started <= polls && mbpoll.ReadLine(line, kStartWaitMs)) {
        if (line.starts_with("-- Polling slave"))
            ++started;
        else if (line.starts_with("[4]:"))
            ++blocks;
    }
    mbpoll.Signal(SIGINT);
    figures.wallSeconds = double(MonotonicNs() - startNs) / 1e9;
    const std::vector<std::string> rest = mbpoll.DrainLines(kStartWaitMs);
    if (!mbpoll.Reap(kStartWaitMs)) {
        mbpoll.Signal(SIGKILL);
        mbpoll.Reap(kStartWaitMs);
    }
    figures.polls = started;
    figures.replies = blocks;
    ReadMbpollStatistics(rest, figures);
    figures.cpuSeconds = CpuSeconds(mbpoll.Usage());
    figures.contextSwitches = mbpoll.Usage().ru_nvcsw + mbpoll.Usage().ru_nivcsw;
    figures.ok = figures.polls > 0;
    return figures;
}

// mbpoll's run on a thread of its own, beside the tool's, so that both meet
// the same machine. That thread's CPU time is taken out of the tool's.
class MbpollRun {
public:
    MbpollRun(int baud, long polls) : thread_([this, baud, polls] { Run(baud, polls); }) {}
    ~MbpollRun()
    {
        if (thread_.joinable())
            thread_.join();
    }
    MbpollRun(const MbpollRun&) = delete;
    MbpollRun& operator=(const MbpollRun&) = delete;

    double CpuSeconds()
    {
        if (done_)
            return finalCpuSeconds_;
        clockid_t clock{};
        timespec t{};
        // The thread may end between the test above and this reading.
        if (pthread_getcpuclockid(thread_.native_handle(), &clock) != 0 || clock_gettime(clock, &t) != 0)
            return finalCpuSeconds_;
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    }

    // 0 until the thread has told it.
    pid_t ThreadId() const { return threadId_; }

    MbpollFigures Finish()
    {
        thread_.join();
        return figures_;
    }

private:
    void Run(int baud, long polls)
    {
        threadId_ = gettid();
        figures_ = RunMbpoll(baud, polls);
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        finalCpuSeconds_ = double(t.tv_sec) + double(t.tv_nsec) / 1e9;
        done_ = true;
    }

    MbpollFigures figures_;
    std::atomic<double> finalCpuSeconds_{0};
    std::atomic<bool> done_{false};
    std::atomic<pid_t> threadId_{0};
    std::thread thread_;  // last, so that it starts once the members above exist
};

double LongestTickGapMs(const Timeline& timeline)
{
    long long longest = 0;
    for (std::size_t i = 1; i < timeline.sent.size(); ++i)
        longest = std::max(longest, timeline.sent[i] - timeline.sent[i - 1]);
    return double(longest) / 1e6;
}

// For every poll that drew no shown reply before the next poll went out:
// when the simulator finished its reply and when the next poll came.
void ExplainUnansweredPolls(const Timeline& timeline)
{
    const auto& sent = timeline.sent;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const long long next = i + 1 < sent.size() ? sent[i + 1] : std::numeric_limits<long long>::max();
        const auto shown = std::upper_bound(timeline.shown.begin(), timeline.shown.end(), sent[i]);
        if (shown != timeline.shown.end() && *shown < next)
            continue;
        const auto reply = std::upper_bound(timeline.replyEnds.begin(), timeline.replyEnds.end(), sent[i]);
        std::fprintf(stderr, "unanswered poll %zu: ", i + 1);
        if (reply == timeline.replyEnds.end())
            std::fprintf(stderr, "no reply from the simulator");
        else
            std::fprintf(stderr, "reply ended %.1f ms after it was sent", double(*reply - sent[i]) / 1e6);
        const long long before = i > 0 ? sent[i - 1] : timeline.started;
        std::fprintf(stderr, ", %.1f ms after the %s", double(sent[i] - before) / 1e6, i > 0 ? "poll before" : "start");
        if (i + 1 < sent.size())
            std::fprintf(stderr, ", the next poll %.1f ms after it", double(next - sent[i]) / 1e6);
        std::fprintf(stderr, "\n");
    }
}

void PrintTool(int baud, const ToolFigures& tool)
{
    std::printf("platform: %s\n", qPrintable(QGuiApplication::platformName()));
    std::printf("line: %s\n", qPrintable(qEnvironmentVariable("PV28D4N_COM1")));
    std::printf("baud: %d\n", baud);
    Print("polls_sent", "%.0f", double(tool.pollsSent));
    Print("replies_shown", "%.0f", double(tool.repliesShown));
    Print("events_counted", "%.0f", double(tool.eventsCounted));
    Print("reply_ratio", "%.4f", tool.pollsSent > 0 ? double(tool.repliesShown) / double(tool.pollsSent) : 0.0);
    Print("poll_period_ms", "%.2f", tool.pollsSent > 0 ? tool.wallSeconds * 1e3 / double(tool.pollsSent) : 0.0);
    Print("tick_gap_max_ms", "%.2f", LongestTickGapMs(tool.timeline));
    Print("latency_median_ms", "%.2f", cli::Percentile(tool.latenciesMs, 0.5));
    Print("latency_p99_ms", "%.2f", cli::Percentile(tool.latenciesMs, 0.99));
    Print("latency_max_ms", "%.2f", tool.latenciesMs.empty() ? NAN : tool.latenciesMs.back());
    Print("cpu_per_poll_us", "%.0f", tool.pollsSent > 0 ? tool.cpuSeconds * 1e6 / double(tool.pollsSent) : 0.0);
    // Every time a thread of the tool slept and was woken, also where the
    // kernel woke it only to find nothing for it and put it back to sleep.
    Print("context_switches_per_poll", "%.2f", tool.pollsSent > 0 ? double(tool.contextSwitches) / double(tool.pollsSent) : 0.0);
    Print("event_loop_waits_per_poll", "%.2f", tool.pollsSent > 0 ? double(tool.eventLoopWaits) / double(tool.pollsSent) : 0.0);
    // Peak of the whole process so far: later rates include the earlier runs.
    Print("peak_rss_mib", "%.1f", double(OwnUsage().ru_maxrss) / 1024.0);
    ExplainUnansweredPolls(tool.timeline);
    for (const QString& message : tool.messages)
        std::printf("message_box: %s\n", qPrintable(message));
}

void PrintMbpoll(const ToolFigures& tool, const MbpollFigures& mbpoll)
{
    const double mbpollPerPoll = mbpoll.cpuSeconds * 1e6 / double(mbpoll.polls);
    const double toolPerPoll = tool.pollsSent > 0 ? tool.cpuSeconds * 1e6 / double(tool.pollsSent) : 0.0;
    Print("mbpoll_polls", "%.0f", double(mbpoll.polls));
    Print("mbpoll_replies", "%.0f", double(mbpoll.replies));
    // mbpoll pauses -l ms after each exchange, so its polls are further apart than 50 ms.
    Print("mbpoll_poll_period_ms", "%.2f", mbpoll.wallSeconds * 1e3 / double(mbpoll.polls));
    Print("mbpoll_cpu_per_poll_us", "%.0f", mbpollPerPoll);
    Print("mbpoll_context_switches_per_poll", "%.2f", double(mbpoll.contextSwitches) / double(mbpoll.polls));
    Print("cpu_ratio_tool_vs_mbpoll", "%.2f", toolPerPoll / mbpollPerPoll);
}

bool RunBaud(const Options& options, int baud)
{
    std::unique_ptr<MbpollRun> mbpoll;
    if (options.mbpoll && !options.oneAtATime)
        mbpoll = std::make_unique<MbpollRun>(baud, options.polls);
    const HelperThread helper{[&mbpoll] { return mbpoll ? mbpoll->CpuSeconds() : 0.0; },
                              [&mbpoll] { return mbpoll ? mbpoll->ThreadId() : pid_t(0); }};
    std::unique_ptr<PaintCounter> paints;
    if (options.paints) {
        paints = std::make_unique<PaintCounter>();
        qApp->installEventFilter(paints.get());
    }
    const ToolFigures tool = RunTool(baud, options.polls, options.tcp ? Sim::Line::Tcp : Sim::Line::Pty, helper, paints.get());
    if (!tool.ok) {
        std::fprintf(stderr, "the tool's run at %d baud failed\n", baud);
        return false;
    }
    PrintTool(baud, tool);
    if (paints)
        paints->Print(tool.pollsSent);
    if (!options.mbpoll)
        return true;
    if (!mbpoll)
        mbpoll = std::make_unique<MbpollRun>(baud, options.polls);
    const MbpollFigures mbpollFigures = mbpoll->Finish();
    if (!mbpollFigures.ok) {
        std::fprintf(stderr, "mbpoll's run at %d baud failed\n", baud);
        return false;
    }
    PrintMbpoll(tool, mbpollFigures);
    return true;
}

}  // namespace

int main(int argc, char* argv[])
{
    const Options options = ParseOptions(argc, argv);
    if (!options.error.empty()) {
        std::fprintf(stderr, "%s\nusage: pv28d4n-poll-bench [--polls N] [--no-mbpoll] [--one-at-a-time] [--paints] [--tcp] [BAUD...]\n", options.error.c_str());
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    app::PrepareApplication(application);

    int failures = 0;
    for (const int baud : options.bauds)
        failures += RunBaud(options, baud) ? 0 : 1;
    return failures == 0 ? 0 : 1;
}
