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
#include <QEventLoop>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "agent_process.h"
#include "process_figures.h"
#include "protocol/byte_view.h"
#include "protocol/frame.h"
#include "protocol/requests.h"
#include "sim_process.h"

namespace {

constexpr int kSensors = 8;
constexpr int kReadReplyBytes = 15;  // address, function, count, five registers, CRC
constexpr int kMbapHeader = 7;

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

QByteArray RtuRead(int address)
{
    const protocol::Frame frame = protocol::AssembleFrame(protocol::ReadRegistersBody(std::uint8_t(address), protocol::kReadHoldingRegisters, 0, 5));
    return protocol::CopyBytes<QByteArray>(frame);
}

QByteArray MbapRead(int address, quint16 transaction)
{
    const char pdu[] = {0x03, 0x00, 0x00, 0x00, 0x05};
    QByteArray frame;
    frame.append(char(transaction >> 8)).append(char(transaction & 0xFF)).append(2, '\0').append('\0').append(char(1 + sizeof pdu));
    frame.append(char(address)).append(pdu, sizeof pdu);
    return frame;
}

void Wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Reads the measured values of one sensor again as soon as each reply is whole.
class ReadingClient : public QObject {
public:
    ReadingClient(quint16 port, bool mbap, int address) : mbap_(mbap), address_(address)
    {
        connect(&socket_, &QTcpSocket::connected, this, &ReadingClient::Send);
        connect(&socket_, &QTcpSocket::readyRead, this, &ReadingClient::OnBytes);
        socket_.connectToHost(QStringLiteral("127.0.0.1"), port);
    }

    void Stop() { stopped_ = true; }
    int Count() const { return count_; }

private:
    int ReplyBytes() const { return mbap_ ? kMbapHeader + kReadReplyBytes - 3 : kReadReplyBytes; }

    void Send()
    {
        if (stopped_)
            return;
        received_.clear();
        socket_.write(mbap_ ? MbapRead(address_, ++transaction_) : RtuRead(address_));
    }

    void OnBytes()
    {
        received_ += socket_.readAll();
        if (received_.size() < ReplyBytes())
            return;
        ++count_;
        Send();
    }

    QTcpSocket socket_;
    bool mbap_;
    int address_;
    bool stopped_ = false;
    quint16 transaction_ = 0;
    QByteArray received_;
    int count_ = 0;
};

struct Agent {
    QTemporaryDir dir;
    AgentProcess process;
    int metricsPort = FreePort();
    int rtuPort = FreePort();
    int mbapPort = FreePort();

    bool Start(const QString& pty, int intervalMs, int cacheMs)
    {
        QString text = QStringLiteral("[metrics]\nlisten = \"127.0.0.1:%1\"\n[[bus]]\nport = \"%2\"\ntimeout_ms = 200\n").arg(metricsPort).arg(pty);
        for (int address = 1; address <= kSensors; ++address)
            text += QStringLiteral("[[bus.sensor]]\naddress = %1\nname = \"sensor-%1\"\ninterval_ms = %2\n").arg(address).arg(intervalMs);
        text += QStringLiteral("[bus.gateway]\nrtu_over_tcp = \"127.0.0.1:%1\"\nmodbus_tcp = \"127.0.0.1:%2\"\ncache_ms = %3\n")
                    .arg(rtuPort)
                    .arg(mbapPort)
                    .arg(cacheMs);
        if (!process.Start(WriteConfig(dir, text.toUtf8())))
            return false;
        for (int i = 0; i < 100; ++i) {
            QTcpSocket probe;
            probe.connectToHost(QStringLiteral("127.0.0.1"), quint16(mbapPort));
            if (probe.waitForConnected(100))
                return true;
            QThread::msleep(50);
        }
        return false;
    }

    double Polls() const
    {
        double sum = 0;
        const QByteArray text = Scrape(metricsPort);
        for (int address = 1; address <= kSensors; ++address)
            sum += Sample(text, QStringLiteral("pv28d4n_polls_total"), QStringLiteral("sensor-%1").arg(address));
        return sum;
    }

    double Cached() const
    {
        double sum = 0;
        for (const QByteArray& line : Scrape(metricsPort).split('\n'))
            sum += line.startsWith("pv28d4n_gateway_cached_replies_total{") ? line.mid(line.lastIndexOf(' ') + 1).toDouble() : 0;
        return sum;
    }
};

bool Run(const QString& pty, const Options& options, int cacheMs)
{
    Agent agent;
    if (!agent.Start(pty, options.intervalMs, cacheMs)) {
        std::fprintf(stderr, "the agent did not start: %s\n", qPrintable(agent.process.Log()));
        return false;
    }
    Wait(2000);
    const double pollsBefore = agent.Polls();
    const double cachedBefore = agent.Cached();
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
    const double cached = agent.Cached() - cachedBefore;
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
