/*
 * Opens the byte channel as a pseudo-terminal, a serial device or a listening TCP socket, and then
 * reads and writes all three through the same methods. The kind is told by the descriptors alone:
 * slaveFd_ is set only for a pseudo-terminal, listenFd_ only for TCP. Bytes pass through fd_,
 * which is non-blocking, so the writers use poll() to wait for room. On a TCP line fd_ is -1 until
 * accept_client() fills it and again after drop_client(). The three opening functions return null
 * on failure, with the reason in `error`.
 */
#include "line_io.h"

#include "custom_baud.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace sim {

namespace {

struct BaudSetting {
    int baud;
    speed_t speed;
};

constexpr std::array<BaudSetting, 18> kBaudSettings = {{
    {50, B50}, {75, B75}, {110, B110}, {134, B134}, {150, B150}, {200, B200},
    {300, B300}, {600, B600}, {1200, B1200}, {1800, B1800}, {2400, B2400}, {4800, B4800},
    {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
}};

// `speed` is left alone when the rate is not in the table; open_device counts on that for its
// starting value.
bool speed_for(int baud, speed_t& speed)
{
    for (const BaudSetting& s : kBaudSettings) {
        if (s.baud == baud) {
            speed = s.speed;
            return true;
        }
    }
    return false;
}

// Has to run before any clean-up call such as close(), which may overwrite errno.
std::string errno_text(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

bool make_raw(int fd, speed_t speed, bool setSpeed)
{
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        return false;
    cfmakeraw(&tio);
    // CLOCAL ignores the modem control lines and CREAD turns the receiver on. With the 8 data bits
    // set by cfmakeraw, clearing the flags below gives one stop bit, no parity and no hardware
    // flow control.
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
    // With both at zero a read returns at once with what is there, waiting neither for a count nor
    // for a timer.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (setSpeed && (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0))
        return false;
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

bool set_nonblocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

long long monotonic_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// How long a reply waits for room on a line nobody reads before it is given up.
constexpr int kWriteWaitMs = 200;

}  // namespace

Line::Line(int fd, int slaveFd, std::string path, int listenFd)
    : fd_(fd), slaveFd_(slaveFd), path_(std::move(path)), listenFd_(listenFd)
{
}

// The line owns its descriptors, and -1 marks one it does not have. This is why copying is
// deleted: two owners would close the same numbers twice.
Line::~Line()
{
    if (slaveFd_ >= 0)
        close(slaveFd_);
    if (listenFd_ >= 0)
        close(listenFd_);
    if (fd_ >= 0)
        close(fd_);
}

std::unique_ptr<Line> Line::create_pty(std::string& error)
{
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        error = errno_text("openpty");
        return nullptr;
    }
    const char* name = ttyname(slave);
    // Raw mode goes on the slave so that the terminal layer neither echoes nor translates binary
    // bytes. Its speed is not touched here, so the B9600 argument has no effect.
    if (name == nullptr || !make_raw(slave, B9600, false) || !set_nonblocking(master)) {
        error = errno_text("pseudo-terminal set-up");
        close(master);
        close(slave);
        return nullptr;
    }
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    return std::unique_ptr<Line>(new Line(master, slave, name));
}

std::unique_ptr<Line> Line::open_device(const std::string& path, int baud, std::string& error)
{
    // A rate outside the table, such as 14400, keeps B9600 as a stand-by that make_raw can set;
    // set_custom_baud then replaces it with the real rate.
    speed_t speed = B9600;
    const bool standardRate = speed_for(baud, speed);
    // O_NOCTTY keeps the device from becoming the controlling terminal, and O_NONBLOCK keeps
    // open() from waiting for a carrier signal.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno_text(path);
        return nullptr;
    }
    if (!make_raw(fd, speed, true) || (!standardRate && !set_custom_baud(fd, baud))) {
        error = errno_text(path + ": cannot set 8N1 at " + std::to_string(baud) + " baud");
        close(fd);
        return nullptr;
    }
    // Throws away bytes queued before the new settings took effect.
    tcflush(fd, TCIOFLUSH);
    return std::unique_ptr<Line>(new Line(fd, -1, path));
}

namespace {

std::string socket_name(int fd)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    char host[NI_MAXHOST];
    char port[NI_MAXSERV];
    // The socket is asked for its own address because with port 0 the system picks the port at
    // bind time.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "?";
    // The brackets keep the colons of an IPv6 address apart from the one before the port.
    return address.ss_family == AF_INET6 ? "[" + std::string(host) + "]:" + port : std::string(host) + ":" + port;
}

int listen_on(const addrinfo& candidate)
{
    const int fd = socket(candidate.ai_family, candidate.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, candidate.ai_protocol);
    if (fd < 0)
        return -1;
    const int on = 1;
    // Lets a restarted program bind the port while connections of the last run are still in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, candidate.ai_addr, candidate.ai_addrlen) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::unique_ptr<Line> Line::listen_tcp(const std::string& host, int port, std::string& error)
{
    const std::string hostAndPort = host + ":" + std::to_string(port);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int code = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); code != 0) {
        error = "--tcp " + hostAndPort + ": " + gai_strerror(code);
        return nullptr;
    }
    int fd = -1;
    // A name can resolve to several addresses; the first that can be bound and listened on is
    // used.
    for (const addrinfo* candidate = found; candidate != nullptr && fd < 0; candidate = candidate->ai_next)
        fd = listen_on(*candidate);
    // Read before freeaddrinfo can change errno. The text is filled even on success, so the
    // returned pointer, not `error`, tells whether the call worked.
    error = errno_text("--tcp " + hostAndPort);
    freeaddrinfo(found);
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<Line>(new Line(-1, -1, socket_name(fd), fd));
}

bool Line::accept_client()
{
    const int client = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client < 0)
        return false;
    // Each byte leaves as it is paced, as a server forwards the bus's bytes.
    const int on = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // The former client is closed only once the new one has been accepted, so a failed accept
    // leaves it connected.
    drop_client();
    fd_ = client;
    return true;
}

void Line::drop_client()
{
    // Does nothing on a pseudo-terminal or a device, whose fd_ has to last as long as the line.
    if (listenFd_ >= 0 && fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

long Line::read_some(std::uint8_t* buffer, std::size_t size)
{
    const ssize_t n = read(fd_, buffer, size);
    if (n > 0)
        return n;
    // No data yet, or a call cut short by a signal, counts as 0 bytes and not as a lost line.
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return 0;
    return -1;
}

std::optional<long long> Line::write_paced(const Frame& bytes, Clock::duration characterTime)
{
    const Clock::time_point start = Clock::now();
    long long handedOver = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Each deadline is counted from the start, not from the previous byte, so late wake-ups do
        // not add up. With 1 ms per character the third byte is due 3 ms after the start, however
        // late the second was.
        std::this_thread::sleep_until(start + characterTime * static_cast<long>(i + 1));
        // Taken before the write: once written, the reader may see the byte before we run again.
        handedOver = monotonic_ns();
        if (!write_byte(bytes[i]))
            return std::nullopt;
    }
    return handedOver;
}

long Line::write_unpaced(const Frame& bytes)
{
    std::size_t done = 0;
    if (fd_ < 0)
        return 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            break;
        // A full line is waited on again after each bit of progress, so the limit applies to a
        // single stall, not to the whole transfer. A time-out ends the loop with the count so far.
        pollfd p{fd_, POLLOUT, 0};
        if (poll(&p, 1, kWriteWaitMs) <= 0)
            break;  // nobody reads the line any more
    }
    return static_cast<long>(done);
}

bool Line::write_byte(std::uint8_t byte)
{
    if (fd_ < 0)
        return false;
    // Up to two waits of 200 ms, then a last try below. On a pseudo-terminal each time-out also
    // empties the slave's input queue, which is where bytes written to the master pile up.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (write(fd_, &byte, 1) == 1)
            return true;
        if (errno != EAGAIN && errno != EINTR)
            return false;
        pollfd p{fd_, POLLOUT, 0};
        if (poll(&p, 1, kWriteWaitMs) > 0)
            continue;
        // Nobody has read the pseudo-terminal for a long while: old replies
        // fill it. Drop them rather than block the sensor.
        if (slaveFd_ >= 0)
            tcflush(slaveFd_, TCIFLUSH);
    }
    return write(fd_, &byte, 1) == 1;
}

}  // namespace sim
