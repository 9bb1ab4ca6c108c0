/*
 * Runs the simulator as a child process and talks to it over a raw descriptor. launch() starts it
 * and reads the first stdout line, from which startServing() takes the pty path or TCP port;
 * openLine() then connects to whichever was found. The reads wait with poll() against a deadline,
 * so a silent simulator ends a wait instead of hanging the test. Its stderr is gathered in one
 * string by waitForLog(), stop() and waitForExit(), so standardError() is complete only after one
 * of the last two.
 */
#include "sim_process.h"

#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Long enough for a loaded machine; a healthy reply takes a few milliseconds.
constexpr int kReplyWaitMs = 5000;
constexpr int kStartWaitMs = 10000;

}  // namespace

SimProcess::~SimProcess()
{
    closeLine();
    resume();
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(kStartWaitMs);
    }
}

QString SimProcess::launch(const QStringList& args)
{
    process_.start(QStringLiteral(PV28D4N_SIM_PATH), args);
    if (!process_.waitForStarted(kStartWaitMs)) {
        problem_ = process_.errorString();
        return {};
    }
    QDeadlineTimer deadline(kStartWaitMs);
    // Output may arrive in pieces, so the wait goes on until a whole line is there, sharing one
    // deadline across the rounds.
    while (!process_.canReadLine() && !deadline.hasExpired()) {
        if (!process_.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            break;
    }
    const QString line = QString::fromUtf8(process_.readLine()).trimmed();
    // With no line to go by, whatever the simulator wrote to stderr becomes the explanation.
    if (line.isEmpty())
        problem_ = QStringLiteral("the simulator named no line: ") + QString::fromUtf8(process_.readAllStandardError());
    return line;
}

bool SimProcess::startServing(const QStringList& args, Line line, quint16 tcpPort)
{
    if (line == Line::Pty) {
        const QString first = launch(args);
        // For "PTY /dev/pts/3" the path is what follows the first four characters. Any other line
        // leaves it empty, which counts as a failed start.
        ptyPath_ = first.startsWith(QLatin1String("PTY ")) ? first.mid(4) : QString();
        return !ptyPath_.isEmpty();
    }
    const QString first = launch(args + QStringList{"--tcp", QStringLiteral("127.0.0.1:%1").arg(tcpPort)});
    const qsizetype colon = first.lastIndexOf(u':');
    if (!first.startsWith(QLatin1String("TCP ")) || colon < 0)
        return false;
    tcpPort_ = static_cast<quint16>(first.mid(colon + 1).toUInt());
    return tcpPort_ != 0;
}

QString SimProcess::lineAddress() const
{
    // A port other than 0 marks a TCP line; openLine() chooses by the same rule.
    return tcpPort_ != 0 ? QStringLiteral("tcp://127.0.0.1:%1").arg(tcpPort_) : ptyPath_;
}

void SimProcess::pause()
{
    if (process_.state() == QProcess::Running && ::kill(static_cast<pid_t>(process_.processId()), SIGSTOP) == 0)
        paused_ = true;
}

// Only a paused simulator is sent SIGCONT: one that is ending under
// LeakSanitizer is being traced, and a stray SIGCONT can leave it stuck there.
void SimProcess::resume()
{
    if (paused_ && process_.state() == QProcess::Running)
        ::kill(static_cast<pid_t>(process_.processId()), SIGCONT);
    paused_ = false;
}

QString SimProcess::startOnDevice(const QString& device, const QStringList& args)
{
    return launch(QStringList{"--device", device} + args);
}

bool SimProcess::start(const QStringList& args, Line line)
{
    return startServing(args, line) && openLine();
}

bool SimProcess::openLine()
{
    // Closing first keeps a reopened line from leaking the earlier descriptor.
    closeLine();
    return tcpPort_ != 0 ? connectTcp() : openPty();
}

bool SimProcess::connectTcp()
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(tcpPort_);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
        closeLine();
        return false;
    }
    // Set only after connecting, so that connect() itself waits for its result instead of
    // returning EINPROGRESS.
    return fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK) == 0;
}

bool SimProcess::openPty()
{
    // O_NOCTTY keeps the pty from becoming the controlling terminal of the test process.
    fd_ = ::open(ptyPath_.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0)
        return false;
    termios tio{};
    tcgetattr(fd_, &tio);
    // Without raw mode the terminal layer could echo or translate bytes of the binary frames.
    cfmakeraw(&tio);
    tcsetattr(fd_, TCSANOW, &tio);
    // Discards what was queued before the line was opened, so that a test does not read old bytes
    // as its reply.
    tcflush(fd_, TCIOFLUSH);
    return true;
}

void SimProcess::closeLine()
{
    if (fd_ >= 0)
        ::close(fd_);
    // -1 marks the line as closed, so a second call does not close a descriptor number that has
    // since been reused.
    fd_ = -1;
}

bool SimProcess::send(const QByteArray& bytes)
{
    // There is no retry: a partial write counts as a failure.
    return fd_ >= 0 && ::write(fd_, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size();
}

QByteArray SimProcess::receive(int count)
{
    QByteArray got;
    QDeadlineTimer deadline(kReplyWaitMs);
    while (got.size() < count && !deadline.hasExpired()) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(deadline.remainingTime())) <= 0)
            continue;
        char buffer[256];
        // Never reads past the count, so later bytes stay queued for the next call. With 15 wanted
        // and 10 there, at most 5 more are read.
        const ssize_t n = ::read(fd_, buffer, std::min<size_t>(sizeof buffer, static_cast<size_t>(count - got.size())));
        if (n > 0)
            got.append(buffer, static_cast<qsizetype>(n));
    }
    return got;
}

QByteArray SimProcess::receiveFor(int ms)
{
    QByteArray got;
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        pollfd p{fd_, POLLIN, 0};
        // A timeout or an interrupted poll leads back to the deadline check.
        if (::poll(&p, 1, static_cast<int>(deadline.remainingTime())) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0)
            got.append(buffer, static_cast<qsizetype>(n));
    }
    return got;
}

bool SimProcess::waitForHangUp()
{
    QDeadlineTimer deadline(kReplyWaitMs);
    while (!deadline.hasExpired()) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(deadline.remainingTime())) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        // End of file or a real error such as a reset means the connection is gone. Bytes that
        // still arrive before that are read and dropped.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return true;
    }
    return false;
}

bool SimProcess::waitForLog(const QString& text, int times)
{
    QDeadlineTimer deadline(kReplyWaitMs);
    while (true) {
        // Read before the process state is checked, so text written just before the simulator
        // ended still counts.
        stderr_ += QString::fromUtf8(process_.readAllStandardError());
        if (stderr_.count(text) >= times)
            return true;
        if (deadline.hasExpired() || process_.state() == QProcess::NotRunning)
            return false;
        // This waits on stdout, the default read channel; the 50 ms limit brings the loop back to
        // look at stderr.
        process_.waitForReadyRead(50);
    }
}

int SimProcess::stop(int signal)
{
    if (process_.state() == QProcess::NotRunning)
        return -1;
    // A stopped process does not act on SIGTERM until it is continued.
    resume();
    ::kill(static_cast<pid_t>(process_.processId()), signal);
    const bool finished = process_.waitForFinished(kStartWaitMs);
    stderr_ += QString::fromUtf8(process_.readAllStandardError());
    // The exit code means something only after a normal exit, so a crash and a timeout both give
    // -1.
    if (!finished || process_.exitStatus() != QProcess::NormalExit)
        return -1;
    return process_.exitCode();
}

int SimProcess::waitForExit()
{
    const bool finished = process_.waitForFinished(kStartWaitMs);
    stderr_ += QString::fromUtf8(process_.readAllStandardError());
    if (!finished || process_.exitStatus() != QProcess::NormalExit)
        return -1;
    return process_.exitCode();
}

std::uint16_t modbusCrc(const QByteArray& bytes)
{
    // CRC-16/MODBUS starts at FFFF and shifts right, with A001 as the bit-reversed polynomial.
    std::uint16_t crc = 0xFFFF;
    for (char c : bytes) {
        crc ^= static_cast<std::uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

QByteArray withCrc(const QByteArray& body)
{
    const std::uint16_t crc = modbusCrc(body);
    QByteArray frame = body;
    // Low-order byte first: the CRC C985 of 01 03 00 00 00 05 goes out as 85 C9.
    frame.append(static_cast<char>(crc & 0xFF));
    frame.append(static_cast<char>(crc >> 8));
    return frame;
}

bool crcOk(const QByteArray& frame)
{
    // At least one byte must precede the two of the CRC. The frame is checked by rebuilding it
    // from its body.
    return frame.size() >= 3 && withCrc(frame.left(frame.size() - 2)) == frame;
}

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

quint16 wordAt(const QByteArray& frame, int index)
{
    // High-order byte first: 09 C4 gives 9 * 256 + 196 = 2500. The unsigned casts matter where
    // char is signed, since C4 would otherwise turn negative.
    return static_cast<quint16>(static_cast<quint8>(frame.at(index)) << 8 | static_cast<quint8>(frame.at(index + 1)));
}
