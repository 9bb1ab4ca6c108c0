#pragma once

#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

namespace bench {

// A program started with posix_spawn, its output read through a pipe or a
// pseudo-terminal, and reaped with wait4 so that its own CPU time is known.
class ChildProcess {
public:
    enum class Output { Pipe, Terminal };

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // stdout and stderr both go to the pipe or terminal when mergeStderr is
    // set; otherwise stderr stays ours.
    bool Start(const std::vector<std::string>& argv, Output output, bool mergeStderr, std::string& error);

    // One line of output without its line end; false at end of output or
    // when nothing came within timeoutMs.
    bool ReadLine(std::string& line, int timeoutMs);

    void Signal(int signalNumber);
    // Waits for the child to end. Its exit status and resource usage stay available.
    bool Reap(int timeoutMs);
    // Reads what is left of the output until it ends.
    std::vector<std::string> DrainLines(int timeoutMs);

    bool Running() const { return pid_ > 0 && !reaped_; }
    pid_t Pid() const { return pid_; }
    const rusage& Usage() const { return usage_; }
    int Status() const { return status_; }

private:
    bool FillBuffer(int timeoutMs);

    pid_t pid_ = -1;
    int outputFd_ = -1;
    bool outputEnded_ = false;
    std::string pending_;
    bool reaped_ = false;
    int status_ = 0;
    rusage usage_{};
};

}  // namespace bench
