/*
 * Runs a child program and turns its output into lines read against a deadline. Starting it ties
 * the child's stdout to the write end of a channel and keeps only the read end here. Bytes then
 * gather in a pending buffer, from which whole lines are cut; reading and draining share that
 * buffer. Reaping records exit status and resource usage, after which the child no longer counts
 * as running.
 */
#include "child_process.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace bench {

namespace {

bool OpenOutput(ChildProcess::Output output, int& readFd, int& writeFd)
{
    if (output == ChildProcess::Output::Pipe) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        readFd = fds[0];
        writeFd = fds[1];
        return true;
    }
    // A terminal makes the child's stdio line-buffered, as when a person runs it.
    termios tio{};
    cfmakeraw(&tio);
    // cfmakeraw switches output processing off, so it is turned back on here: the child's "ok\n"
    // arrives as "ok\r\n", and ReadLine strips the '\r'.
    tio.c_oflag |= OPOST | ONLCR;
    if (openpty(&readFd, &writeFd, nullptr, &tio, nullptr) != 0)
        return false;
    // openpty takes no close-on-exec flag, so it is set afterwards. The copies dup2 makes on the
    // child's stdout and stderr do not carry it and survive the exec.
    fcntl(readFd, F_SETFD, FD_CLOEXEC);
    fcntl(writeFd, F_SETFD, FD_CLOEXEC);
    return true;
}

}  // namespace

ChildProcess::~ChildProcess()
{
    // A killed child stays a zombie until it is waited for, hence the bounded Reap after SIGKILL.
    if (Running()) {
        Signal(SIGKILL);
        Reap(5000);
    }
    if (outputFd_ >= 0)
        close(outputFd_);
}

bool ChildProcess::Start(const std::vector<std::string>& argv, Output output, bool mergeStderr, std::string& error)
{
    int writeFd = -1;
    if (!OpenOutput(output, outputFd_, writeFd)) {
        error = std::string("cannot make an output channel: ") + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeFd, STDOUT_FILENO);
    if (mergeStderr)
        posix_spawn_file_actions_adddup2(&actions, writeFd, STDERR_FILENO);

    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Our copy of the write end must go, or the read end would never report the end of output
    // while we still hold a writer.
    close(writeFd);
    // posix_spawnp returns the error number itself, so rc is used and not errno.
    if (rc != 0) {
        pid_ = -1;
        error = argv[0] + ": " + std::strerror(rc);
        return false;
    }
    return true;
}

bool ChildProcess::FillBuffer(int timeoutMs)
{
    if (outputEnded_)
        return false;
    pollfd p{outputFd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0)
        return false;
    char buffer[4096];
    const ssize_t n = read(outputFd_, buffer, sizeof buffer);
    if (n > 0) {
        pending_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    // A terminal whose last writer has gone reports EIO instead of end of file.
    if (n == 0 || (errno != EINTR && errno != EAGAIN))
        outputEnded_ = true;
    // True means "look again", not "bytes came": an interrupted read also ends here.
    return !outputEnded_;
}

bool ChildProcess::ReadLine(std::string& line, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        const std::size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // With timeoutMs 0 only a line already buffered is returned, as no time is left to poll.
        if (left.count() <= 0 || !FillBuffer(static_cast<int>(left.count())))
            return false;
    }
}

// The time-out starts anew for each line. Text left without a newline becomes the last entry.
std::vector<std::string> ChildProcess::DrainLines(int timeoutMs)
{
    std::vector<std::string> lines;
    std::string line;
    while (ReadLine(line, timeoutMs))
        lines.push_back(line);
    if (!pending_.empty())
        lines.push_back(pending_);
    pending_.clear();
    return lines;
}

void ChildProcess::Signal(int signalNumber)
{
    // Once reaped, the pid may belong to another process, so it must not be signalled.
    if (Running())
        kill(pid_, signalNumber);
}

bool ChildProcess::Reap(int timeoutMs)
{
    if (pid_ <= 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The child is checked before the deadline, so a time-out of 0 still collects one that has
    // ended.
    while (!reaped_) {
        const pid_t done = wait4(pid_, &status_, WNOHANG, &usage_);
        if (done == pid_)
            reaped_ = true;
        else if (done < 0 && errno != EINTR)
            return false;
        else if (std::chrono::steady_clock::now() >= deadline)
            return false;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace bench
