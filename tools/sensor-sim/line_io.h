#pragma once

#include "frame_parser.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace sim {

// The sensor's end of the serial line: the master side of a pseudo-terminal
// that we create, a serial device that we open, or a TCP port on which we
// serve as a serial device server does ("TCP server" mode, raw bytes), one
// client at a time.
class Line {
public:
    // The slave end stays open in this process as well, so a client may close
    // and reopen it without the line going away.
    static std::unique_ptr<Line> create_pty(std::string& error);
    static std::unique_ptr<Line> open_device(const std::string& path, int baud, std::string& error);
    // HOST a name, an IPv4 or an IPv6 address; port 0 takes a free port,
    // which path() then names.
    static std::unique_ptr<Line> listen_tcp(const std::string& host, int port, std::string& error);

    ~Line();
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    // -1 while a TCP line has no client.
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    bool is_pty() const { return slaveFd_ >= 0; }
    bool is_tcp() const { return listenFd_ >= 0; }

    // The listening socket of a TCP line, -1 otherwise.
    int listen_fd() const { return listenFd_; }
    // Takes the waiting client; one that was connected before is closed, as
    // a server with a single connection slot gives it to the newest client.
    bool accept_client();
    // Closes the client's connection; the line listens on.
    void drop_client();

    // Reads what is there after poll() said the line is readable; returns -1
    // when the line has gone (a read error, or end of file: the far end closed).
    long read_some(std::uint8_t* buffer, std::size_t size);

    // Writes one byte per character time, each as its last bit would arrive on
    // a real line. Returns the CLOCK_MONOTONIC time in nanoseconds at which the
    // last byte was handed to the line, or nothing if the line refused the bytes.
    std::optional<long long> write_paced(const Frame& bytes, Clock::duration characterTime);

    // Writes as fast as the line takes the bytes. Returns how many it took.
    long write_unpaced(const Frame& bytes);

private:
    Line(int fd, int slaveFd, std::string path, int listenFd = -1);
    bool write_byte(std::uint8_t byte);

    int fd_;
    int slaveFd_;
    std::string path_;
    int listenFd_;
};

}  // namespace sim
