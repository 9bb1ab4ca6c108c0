// pv28d4n-agent at the scale of a building: 8 buses of 32 simulated sensors
// at 19200 baud (4 simulators on ptys, 4 on loopback TCP, or as many on ptys
// as --pty-buses says), every sensor polled
// every 2 s, publishing to a real mosquitto broker and serving its metrics.
// A subscriber counts every message under the agent's topic prefix. Every
// few seconds the agent's CPU time and resident memory are read from /proc
// and one scrape of /metrics is timed.
//
// The figures count from the end of a warm-up (the first connections, the
// discovery messages and the first poll of every sensor are not the steady
// state): CPU share, memory, messages, scrape times and polls over the first
// 10 minutes (or the whole run when shorter), and for a run of more than
// 20 minutes the growth of resident memory in its second half.
//
// Usage: pv28d4n-agent-scale-bench [--minutes M] [--sample-seconds S] [--warm-up-seconds S]
//                                  [--pty-buses 0-8]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "agent_process.h"
#include "mosquitto_broker.h"
#include "process_figures.h"
#include "sim_process.h"

namespace {

// The load is fixed: 8 buses of 32 sensors make 256, and with one poll every 2000 ms each they ask
// for 128 polls a second in all, 16 on each bus.
constexpr int kBuses = 8;
constexpr int kSensorsPerBus = 32;
constexpr int kBaud = 19200;
constexpr int kIntervalMs = 2000;
constexpr double kWindowSeconds = 600;
constexpr double kGrowthRunSeconds = 1200;  // longer runs also report memory growth
// Shared by the agent's configuration and the subscription in MessageCounter; if the two differed,
// the counter would miss the agent's messages.
constexpr char kTopicPrefix[] = "pv28d4n";

// All times are fractional, so a short trial such as --minutes 0.5 works.
struct Options {
    double minutes = 10;
    double sampleSeconds = 10;
    double warmUpSeconds = 30;
    int ptyBuses = 4;  // of the kBuses; the others over TCP
};

// Ends the process with status 2, which tells a bad command line from a failed run (status 1).
// ParseOptions relies on it not returning: its checks have no other way out.
[[noreturn]] void Usage(const char* program)
{
    std::fprintf(stderr, "usage: %s [--minutes M] [--sample-seconds S] [--warm-up-seconds S] [--pty-buses 0-8]\n", program);
    std::exit(2);
}

Options ParseOptions(int argc, char* argv[])
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        // Each option takes a value, so a last argument standing alone is refused here, before
        // argv[i + 1] is read.
        if (i + 1 >= argc)
            Usage(argv[0]);
        // Text that is no number reads as 0. That is refused for --minutes and --sample-seconds,
        // which must be above 0: the first is divided by later, and the second is the step of the
        // loop in Schedule, which would not end with 0.
        const double value = std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--minutes") == 0 && value > 0)
            options.minutes = value;
        else if (std::strcmp(argv[i], "--sample-seconds") == 0 && value > 0)
            options.sampleSeconds = value;
        else if (std::strcmp(argv[i], "--warm-up-seconds") == 0 && value >= 0)
            options.warmUpSeconds = value;
        else if (std::strcmp(argv[i], "--pty-buses") == 0 && value >= 0 && value <= kBuses)
            options.ptyBuses = int(value);
        else
            Usage(argv[0]);
        // Skips the value just used; the loop's own increment then moves to the next option.
        ++i;
    }
    return options;
}

// The sum of a counter over all its series, from lines such as
// pv28d4n_polls_total{address="7",bus="...",sensor="..."} 12
double CounterSum(const QByteArray& metrics, const QByteArray& name)
{
    double sum = 0;
    for (const QByteArray& line : metrics.split('\n')) {
        // The brace is part of the match, so a longer metric name that begins the same way is left
        // out, as are comment lines. Two series ending in 12 and 30 give 42; no matching line, or
        // an empty scrape, gives 0.
        if (line.startsWith(name + '{'))
            sum += line.mid(line.lastIndexOf(' ') + 1).toDouble();
    }
    return sum;
}

// Counts every message under a topic prefix, on libmosquitto's own thread.
class MessageCounter {
public:
    // Sets the callbacks before connecting, since the network thread may call them as soon as it
    // starts. Passing `this` to mosquitto_new makes it the second argument of each callback; the
    // null client id makes the library choose one, which requires the clean session asked for by
    // `true`.
    explicit MessageCounter(int port)
    {
        client_ = mosquitto_new(nullptr, true, this);
        // Subscribing from the connect callback, not after mosquitto_connect, waits for the broker
        // to accept the connection and also renews the subscription after a reconnect, as a clean
        // session keeps none.
        mosquitto_connect_callback_set(client_, [](mosquitto* client, void*, int result) {
            if (result == 0)
                mosquitto_subscribe(client, nullptr, (std::string(kTopicPrefix) + "/#").c_str(), 0);
        });
        // Runs when the broker has acknowledged the subscription; only then does
        // WaitForSubscription report success.
        mosquitto_subscribe_callback_set(client_, [](mosquitto*, void* self, int, int, const int*) {
            static_cast<MessageCounter*>(self)->subscribed_ = true;
        });
        // A message whose topic ends in "/state" raises both counts, so States() is a part of
        // Messages() and not an addition to it.
        mosquitto_message_callback_set(client_, [](mosquitto*, void* self, const mosquitto_message* message) {
            auto* counter = static_cast<MessageCounter*>(self);
            ++counter->messages_;
            if (QByteArray(message->topic).endsWith("/state"))
                ++counter->states_;
        });
        // The network thread is started only if the connection call succeeded. With started_ false
        // no callback can come, and WaitForSubscription gives up at once instead of using its
        // whole timeout.
        started_ = mosquitto_connect(client_, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS && mosquitto_loop_start(client_) == MOSQ_ERR_SUCCESS;
    }
    // The order matters: mosquitto_loop_stop without force waits for the thread to end, which it
    // does after the disconnect, and the client may be freed only when no thread uses it.
    ~MessageCounter()
    {
        mosquitto_disconnect(client_);
        mosquitto_loop_stop(client_, false);
        mosquitto_destroy(client_);
    }
    // The client holds a pointer to this object and the destructor frees it, so a copy would free
    // the same client twice.
    MessageCounter(const MessageCounter&) = delete;
    MessageCounter& operator=(const MessageCounter&) = delete;

    // Polls the flag every 10 ms, as it is set on the library's thread. Returns false on a timeout
    // or a failed start.
    bool WaitForSubscription(int timeoutMs) const
    {
        QElapsedTimer clock;
        clock.start();
        while (started_ && !subscribed_ && clock.elapsed() < timeoutMs)
            QThread::msleep(10);
        return subscribed_;
    }
    long Messages() const { return messages_; }
    long States() const { return states_; }

private:
    mosquitto* client_ = nullptr;
    bool started_ = false;
    // Atomic because the callbacks write these on libmosquitto's thread while the main thread
    // reads them. started_ needs no such care: only the constructor writes it.
    std::atomic<bool> subscribed_ = false;
    std::atomic<long> messages_ = 0;
    std::atomic<long> states_ = 0;
};

// Takes a bus counted from 0 and shows it from 1: bus 0 and address 7 give "bus1-sensor07". The
// bus is in the name because the same addresses 1 to 32 occur on every bus.
QString SensorName(int bus, int address)
{
    return QStringLiteral("bus%1-sensor%2").arg(bus + 1).arg(address, 2, 10, QLatin1Char('0'));
}

// Builds the agent's TOML. Each [[bus.sensor]] table belongs to the last [[bus]] before it, so the
// sensors must follow their own bus. The simulators must already be serving, as their line
// addresses are written in.
QByteArray AgentConfig(const std::vector<std::unique_ptr<SimProcess>>& buses, int brokerPort, int metricsPort)
{
    QString text = QStringLiteral("[mqtt]\nhost = \"127.0.0.1\"\nport = %1\ntopic_prefix = \"%2\"\n").arg(brokerPort).arg(kTopicPrefix);
    text += QStringLiteral("[metrics]\nlisten = \"127.0.0.1:%1\"\n").arg(metricsPort);
    for (int bus = 0; bus < int(buses.size()); ++bus) {
        text += QStringLiteral("[[bus]]\nport = \"%1\"\nbaud = %2\n").arg(buses[bus]->lineAddress()).arg(kBaud);
        for (int address = 1; address <= kSensorsPerBus; ++address)
            text += QStringLiteral("[[bus.sensor]]\naddress = %1\nname = \"%2\"\ninterval_ms = %3\n").arg(address).arg(SensorName(bus, address)).arg(kIntervalMs);
    }
    return text.toUtf8();
}

// Appends to `buses` only simulators that started. On a failure the earlier ones stay there, owned
// by the caller, and end with the vector.
bool StartSimulators(std::vector<std::unique_ptr<SimProcess>>& buses, int ptyBuses)
{
    const QStringList args{"--address", QStringLiteral("1-%1").arg(kSensorsPerBus), "--baud", QString::number(kBaud)};
    for (int bus = 0; bus < kBuses; ++bus) {
        auto sim = std::make_unique<SimProcess>();
        // The first ptyBuses go on ptys: with 4, buses 0 to 3 do and 4 to 7 use TCP; with 0 or 8
        // all are of one kind.
        if (!sim->startServing(args, bus < ptyBuses ? SimProcess::Line::Pty : SimProcess::Line::Tcp)) {
            std::fprintf(stderr, "simulator %d did not start: %s\n", bus + 1, qPrintable(sim->problem()));
            return false;
        }
        buses.push_back(std::move(sim));
    }
    return true;
}

// What is read at each sample, `at` seconds after the warm-up.
struct Sample {
    double at = 0;
    double agentCpu = 0;
    double agentRssKib = 0;
    double agentSwitches = 0;
    double scrapeMs = 0;
    double polls = 0;
    double replies = 0;
    long messages = 0;
    long states = 0;
    double simulatorsCpu = 0;
    double brokerCpu = 0;
};

// Holds references only, so everything it names must outlive it; Run declares them all before it.
struct Peers {
    const QProcess& agent;
    const std::vector<std::unique_ptr<SimProcess>>& buses;
    const MosquittoBroker& broker;
    const MessageCounter& counter;
    int metricsPort;
};

Sample Take(const Peers& peers, double at)
{
    Sample sample;
    sample.at = at;
    // Only the scrape itself is timed; the parsing of its text comes after the clock is read.
    // Polls and replies come from this one text, so they belong to the same moment.
    QElapsedTimer scrapeClock;
    scrapeClock.start();
    const QByteArray metrics = Scrape(peers.metricsPort);
    sample.scrapeMs = scrapeClock.nsecsElapsed() / 1e6;
    sample.polls = CounterSum(metrics, "pv28d4n_polls_total");
    sample.replies = CounterSum(metrics, "pv28d4n_replies_total");
    sample.agentCpu = CpuSeconds(peers.agent.processId());
    sample.agentRssKib = ResidentKib(peers.agent.processId());
    sample.agentSwitches = ContextSwitches(peers.agent.processId());
    sample.messages = peers.counter.Messages();
    sample.states = peers.counter.States();
    // Summed over all the simulators, so with several of them busy the share of one core printed
    // later can pass 1.
    for (const auto& sim : peers.buses)
        sample.simulatorsCpu += CpuSeconds(sim->processId());
    sample.brokerCpu = CpuSeconds(peers.broker.ProcessId());
    if (metrics.isEmpty())
        std::fprintf(stderr, "at %.0f s the metrics did not answer\n", at);
    return sample;
}

// The times of the samples, in seconds after the warm-up: every
// `sampleSeconds`, and the end of the window, the half-way point and the end.
std::vector<double> Schedule(double runSeconds, double windowSeconds, double sampleSeconds)
{
    // For a 600 s run with a window of 600 s and a sample every 10 s, the list begins as 0, 600,
    // 300, 600 and gains 10, 20 and so on to 590. Sorting and dropping the repeats of 300 and 600
    // leaves 61 times.
    std::vector<double> times{0, windowSeconds, runSeconds / 2, runSeconds};
    for (double at = sampleSeconds; at < runSeconds; at += sampleSeconds)
        times.push_back(at);
    std::sort(times.begin(), times.end());
    // Repeated adding of a fraction drifts a little, so times less than a millisecond apart count
    // as equal; an exact comparison could leave two samples almost on top of each other. It works
    // only on sorted times.
    times.erase(std::unique(times.begin(), times.end(), [](double a, double b) { return b - a < 0.001; }), times.end());
    return times;
}

// Samples carry the time they were really taken, slightly after the scheduled one, so the nearest
// is looked for rather than an equal one. Needs at least one sample; the reference is good only
// while the vector is unchanged.
const Sample& SampleAt(const std::vector<Sample>& samples, double at)
{
    return *std::min_element(samples.begin(), samples.end(), [at](const Sample& a, const Sample& b) { return std::abs(a.at - at) < std::abs(b.at - at); });
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    // An even count takes the mean of the two middle values: 1, 2, 3, 10 gives 2.5.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Works on differences between the first sample and the one nearest the window's end, which needs
// two samples at different times; Run refuses fewer than two. Figures per poll print 0 when no
// poll was counted.
void PrintWindow(const std::vector<Sample>& samples, double windowSeconds)
{
    const Sample& first = samples.front();
    const Sample& last = SampleAt(samples, windowSeconds);
    const double wall = last.at - first.at;
    std::vector<double> scrapes;
    for (const Sample& sample : samples) {
        // In a run longer than the window, the later scrapes are left out, so the median and
        // maximum cover the same period as the other figures. The first sample is always in, so
        // the list is never empty.
        if (sample.at <= last.at)
            scrapes.push_back(sample.scrapeMs);
    }
    const double polls = last.polls - first.polls;
    const double replies = last.replies - first.replies;
    std::printf("window_seconds: %.1f\n", wall);
    std::printf("agent_cpu_share_of_one_core: %.4f\n", (last.agentCpu - first.agentCpu) / wall);
    std::printf("agent_cpu_ms_per_poll: %.3f\n", polls > 0 ? (last.agentCpu - first.agentCpu) * 1000 / polls : 0.0);
    std::printf("agent_context_switches_per_poll: %.2f\n", polls > 0 ? (last.agentSwitches - first.agentSwitches) / polls : 0.0);
    std::printf("agent_rss_mib: %.2f\n", last.agentRssKib / 1024);
    std::printf("mqtt_messages_per_second: %.2f\n", double(last.messages - first.messages) / wall);
    std::printf("mqtt_state_messages_per_second: %.2f\n", double(last.states - first.states) / wall);
    std::printf("scrape_ms_median: %.2f\nscrape_ms_max: %.2f\nscrapes: %zu\n", Median(scrapes), *std::max_element(scrapes.begin(), scrapes.end()), scrapes.size());
    std::printf("polls_per_second: %.2f\nreplies_per_second: %.2f\n", polls / wall, replies / wall);
    std::printf("reply_ratio: %.4f\n", polls > 0 ? replies / polls : 0.0);
    std::printf("simulators_cpu_share_of_one_core: %.4f\n", (last.simulatorsCpu - first.simulatorsCpu) / wall);
    std::printf("broker_cpu_share_of_one_core: %.4f\n", (last.brokerCpu - first.brokerCpu) / wall);
}

// Compares the end with the half-way sample that Schedule puts in on purpose, so memory gained
// while the agent settles in the first half does not count as growth.
void PrintGrowth(const std::vector<Sample>& samples, double runSeconds)
{
    const Sample& start = samples.front();
    const Sample& half = SampleAt(samples, runSeconds / 2);
    const Sample& end = samples.back();
    std::printf("rss_start_kib: %.0f\nrss_half_kib: %.0f\nrss_end_kib: %.0f\n", start.agentRssKib, half.agentRssKib, end.agentRssKib);
    std::printf("rss_growth_second_half_kib: %.0f\n", end.agentRssKib - half.agentRssKib);
}

// Asks the process to end and allows it 10 s, then kills it and waits again, so that the caller
// can go on to read its finished log.
void Stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// The agent under the whole load until the end of the run; false when
// something did not start or the agent ended before.
bool Run(const Options& options, std::vector<std::unique_ptr<SimProcess>>& buses, MosquittoBroker& broker, const QTemporaryDir& dir)
{
    const double runSeconds = options.minutes * 60;
    const double windowSeconds = std::min(kWindowSeconds, runSeconds);
    // Subscribed before the agent is started, so its first messages are not missed.
    MessageCounter counter(broker.Port());
    if (!counter.WaitForSubscription(15000)) {
        std::fprintf(stderr, "the subscriber did not connect to the broker\n");
        return false;
    }
    const int metricsPort = FreePort();
    const QString config = WriteConfig(dir, AgentConfig(buses, broker.Port(), metricsPort));
    QProcess agent;
    // Both output streams go to one file. This thread sleeps through the run and would not empty a
    // pipe.
    agent.setProcessChannelMode(QProcess::MergedChannels);
    agent.setStandardOutputFile(dir.filePath("agent.log"));
    agent.start(QStringLiteral(PV28D4N_AGENT_PATH), {"--config", config});
    if (!agent.waitForStarted(10000)) {
        std::fprintf(stderr, "the agent did not start: %s\n", qPrintable(agent.errorString()));
        return false;
    }

    std::printf("buses: %d (%d on ptys, %d over TCP)\nsensors: %d\nbaud: %d\ninterval_ms: %d\n", kBuses, options.ptyBuses, kBuses - options.ptyBuses,
                kBuses * kSensorsPerBus, kBaud, kIntervalMs);
    std::printf("warm_up_seconds: %.0f (not counted: the figures start after it)\nrun_minutes: %.1f\nsample_seconds: %.1f\n", options.warmUpSeconds,
                options.minutes, options.sampleSeconds);
    // The run takes minutes, and redirected output would otherwise stay in the buffer until much
    // later.
    std::fflush(stdout);

    QThread::msleep(static_cast<unsigned long>(options.warmUpSeconds * 1000));
    const Peers peers{agent, buses, broker, counter, metricsPort};
    std::vector<Sample> samples;
    // Started after the warm-up, so time 0 of the schedule is the start of the counted period.
    QElapsedTimer clock;
    clock.start();
    for (double at : Schedule(runSeconds, windowSeconds, options.sampleSeconds)) {
        // Waits until a time on the clock, not for a fixed pause, so the length of a sample does
        // not add up: if the one at 10 s takes 0.2 s, the next wait is 9.8 s. A time already past
        // is sampled at once.
        const qint64 wait = qint64(at * 1000) - clock.elapsed();
        if (wait > 0)
            QThread::msleep(static_cast<unsigned long>(wait));
        if (agent.state() != QProcess::Running)
            break;
        samples.push_back(Take(peers, clock.nsecsElapsed() / 1e9));
    }
    // Read before Stop, which ends the agent itself. The log is read after it, so the line count
    // includes what the agent writes while closing.
    const bool survived = agent.state() == QProcess::Running;
    Stop(agent);
    QFile log(dir.filePath("agent.log"));
    const QByteArray logText = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    if (!survived || samples.size() < 2) {
        std::fprintf(stderr, "the agent ended during the run; its log:\n%s\n", logText.constData());
        return false;
    }
    PrintWindow(samples, windowSeconds);
    // Strictly longer: a run of exactly 20 minutes prints no growth.
    if (runSeconds > kGrowthRunSeconds)
        PrintGrowth(samples, runSeconds);
    std::printf("agent_log_lines: %lld\n", static_cast<long long>(logText.count('\n')));
    return true;
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const Options options = ParseOptions(argc, argv);
    QTemporaryDir dir;
    std::vector<std::unique_ptr<SimProcess>> buses;
    MosquittoBroker broker({}, {}, MosquittoBroker::Logging::WithoutMessages);
    if (!dir.isValid() || !StartSimulators(buses, options.ptyBuses))
        return 1;
    if (!broker.Start()) {
        std::fprintf(stderr, "mosquitto did not start:\n%s\n", qPrintable(broker.Log()));
        return 1;
    }
    // The library must be set up before Run creates its MessageCounter, and cleaned up only after
    // Run has returned and destroyed it.
    mosquitto_lib_init();
    const bool ran = Run(options, buses, broker, dir);
    mosquitto_lib_cleanup();
    return ran ? 0 : 1;
}
