/*
 * Opens a pseudo-terminal pair and plays the far end of a serial line on its master. WriteMaster()
 * and ReadMaster() loop over non-blocking calls, and between attempts WaitBriefly() runs the Qt
 * event loop, so a program under test in the same thread can make progress. The slave descriptor
 * kept here serves to query the queue and the line speed.
 */
#include "pty_pair.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The kernel's termios2, which <termios.h> does not declare; it carries the
// speed of rates set with BOTHER.
struct KernelTermios2 {
    tcflag_t c_iflag;
    tcflag_t c_oflag;
    tcflag_t c_cflag;
    tcflag_t c_lflag;
    cc_t c_line;
    // The kernel's array has 19 entries, fewer than the C library's, so its own termios cannot be
    // used in place of this struct.
    cc_t c_cc[19];
    speed_t c_ispeed;
    speed_t c_ospeed;
};

// _IOR encodes the size of the struct in the request number, so a changed layout would also change
// the request.
const unsigned long kGetTermios2 = _IOR('T', 0x2A, KernelTermios2);

void MakeRaw(int fd)
{
    termios tio{};
    if (tcgetattr(fd, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(fd, TCSANOW, &tio);
    }
}

void WaitBriefly(int fd, short events)
{
    // Events run first, since a reader in this thread may free or fill the line; the poll then
    // sleeps for at most 5 ms.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    pollfd pfd{fd, events, 0};
    poll(&pfd, 1, 5);
}

}  // namespace

PtyPair::PtyPair()
{
    char name[PATH_MAX] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
        master_ = slave_ = -1;
        return;
    }
    MakeRaw(master_);
    MakeRaw(slave_);
    // Only the master is made non-blocking. A blocking write to a full line would stop the event
    // loop that has to drain it.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    slavePath_ = QString::fromLocal8Bit(name);
}

PtyPair::~PtyPair()
{
    CloseMaster();
    if (slave_ >= 0)
        close(slave_);
}

bool PtyPair::WriteMaster(const QByteArray& bytes, int timeoutMs)
{
    if (master_ < 0)
        return false;
    const QDeadlineTimer deadline(timeoutMs);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(master_, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (deadline.hasExpired())
            return false;
        WaitBriefly(master_, POLLOUT);
    }
    return true;
}

QByteArray PtyPair::ReadMaster(qsizetype count, int timeoutMs)
{
    QByteArray received;
    if (master_ < 0)
        return received;
    const QDeadlineTimer deadline(timeoutMs);
    while (received.size() < count) {
        char chunk[4096];
        const ssize_t n = read(master_, chunk, sizeof chunk);
        if (n > 0) {
            received.append(chunk, n);
            continue;
        }
        // Linux reports EIO on the master while no slave descriptor is open. It counts as nothing
        // received yet, so the wait goes on until the deadline.
        if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO)
            break;
        if (deadline.hasExpired())
            break;
        WaitBriefly(master_, POLLIN);
    }
    // A read takes up to 4096 bytes, so the result can be longer than the count asked for.
    return received;
}

int PtyPair::SlaveInputQueued() const
{
    int queued = 0;
    // -1 tells a failed query from an empty queue, which gives 0.
    if (slave_ < 0 || ioctl(slave_, FIONREAD, &queued) != 0)
        return -1;
    return queued;
}

std::optional<int> PtyPair::SlaveBaudRate() const
{
    KernelTermios2 tio{};
    if (slave_ < 0 || ioctl(slave_, kGetTermios2, &tio) != 0)
        return std::nullopt;
    return static_cast<int>(tio.c_ospeed);
}

void PtyPair::CloseMaster()
{
    // May be called repeatedly: the destructor calls it again after a test has hung up the line.
    if (master_ >= 0) {
        close(master_);
        master_ = -1;
    }
}
