/*
 * Waits for bytes, a new TCP client, the end of a silence or a stop signal, and answers requests
 * in between. Bytes read go to the parser, the frames it cuts go to the bus, and a reply passes
 * through the fault modes before it is paced out on the line. All this runs in one loop, so a
 * delayed or paced reply holds up reading. The parser is replaced whenever a client comes or goes,
 * which keeps one connection's bytes out of the next.
 */
#include "simulator.h"

#include "custom_baud.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <signal.h>
#include <thread>

namespace sim {

namespace {

constexpr int kBitsPerCharacter = 10;
// Above 19200 baud Modbus RTU fixes the inter-frame silence instead of scaling it.
constexpr auto kShortestSilence = std::chrono::microseconds(1750);

Clock::duration character_time(int baud)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(kBitsPerCharacter) / baud));
}

Clock::duration silence_time(int baud)
{
    // Three and a half characters: about 3.65 ms at 9600 baud. At 115200 the result, about 0.3 ms,
    // is raised to the fixed minimum.
    const auto silence = std::chrono::duration_cast<Clock::duration>(character_time(baud) * 7 / 2);
    return std::max<Clock::duration>(silence, kShortestSilence);
}

// ppoll() delivers a blocked signal only when it had to wait; under a steady
// stream of requests it never waits, so look for the signal ourselves.
bool stop_signal_pending()
{
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    return sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1;
}

const char* disposition_note(Disposition d)
{
    switch (d) {
    case Disposition::Answered:
        return "";
    case Disposition::Exception:
        return "exception";
    case Disposition::Broadcast:
        return "broadcast, no reply";
    case Disposition::NotForUs:
        return "not for us, ignored";
    }
    return "";
}

}  // namespace

// The bus keeps a reference to the options it is given, so it gets the member copy, which must be
// declared before it.
Simulator::Simulator(const Options& options, Line& line)
    : options_(options),
      line_(line),
      log_(options.log),
      bus_(options_, log_),
      faults_(options),
      parser_(silence_time(options.baud)),
      characterTime_(character_time(options.baud))
{
    if (!options.replyTimesPath.empty()) {
        replyTimes_ = std::fopen(options.replyTimesPath.c_str(), "a");
        if (replyTimes_ == nullptr)
            std::fprintf(stderr, "pv28d4n-sim: cannot open %s; reply times are not recorded\n", options.replyTimesPath.c_str());
    }
}

Simulator::~Simulator()
{
    if (replyTimes_ != nullptr)
        std::fclose(replyTimes_);
}

int Simulator::run(const volatile std::sig_atomic_t& stop)
{
    // The empty mask lets signals in only during the wait. The caller must keep SIGINT and SIGTERM
    // blocked, or one arriving between the test of `stop` and ppoll() would not end the wait.
    sigset_t unblocked;
    sigemptyset(&unblocked);
    while (!stop) {
        // A TCP line without a client has fd -1, which poll passes over.
        pollfd p[2] = {{line_.fd(), POLLIN, 0}, {line_.listen_fd(), POLLIN, 0}};
        const int timeoutMs = poll_timeout_ms();
        timespec timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
        const int ready = ppoll(p, line_.is_tcp() ? 2 : 1, timeoutMs < 0 ? nullptr : &timeout, &unblocked);
        if (ready < 0 && errno != EINTR) {
            std::perror("pv28d4n-sim: poll");
            return 1;
        }
        if (ready > 0 && stop_signal_pending())
            break;
        if (ready > 0 && !serve_line(p[0])) {
            std::fprintf(stderr, "pv28d4n-sim: %s went away\n", line_.path().c_str());
            return 1;
        }
        // Runs after a timeout too, since a silence that has passed can complete a frame without
        // new bytes. Accepting comes afterwards because it replaces the parser, and with it any
        // frame not yet taken out.
        handle_frames();
        if (line_.is_tcp() && p[1].revents & POLLIN)
            accept_client();
    }
    return 0;
}

bool Simulator::serve_line(const pollfd& line)
{
    const bool hungUp = line.revents & (POLLERR | POLLHUP | POLLNVAL);
    // A hang-up with POLLIN still set is no end yet: the remaining bytes are read first, and a
    // later hang-up without POLLIN ends the line.
    if (line.revents == 0 || (read_line() >= 0 && !(hungUp && !(line.revents & POLLIN))))
        return true;
    if (!line_.is_tcp())
        return false;
    drop_client("the client closed the connection");
    return true;
}

void Simulator::accept_client()
{
    if (!line_.accept_client())
        return;
    ++stats_.connections;
    repliesOnConnection_ = 0;
    // Bytes of the client before are no part of the new client's requests.
    parser_ = FrameParser(silence_time(options_.baud));
    log_.note("client connected");
}

void Simulator::drop_client(const char* why)
{
    line_.drop_client();
    parser_ = FrameParser(silence_time(options_.baud));
    log_.note(std::string("connection closed: ") + why);
}

long Simulator::read_line()
{
    std::uint8_t buffer[256];
    const long n = line_.read_some(buffer, sizeof buffer);
    if (n <= 0)
        return n;
    if (heard_at_other_rate()) {
        // Returning n, not 0 or -1, tells serve_line() that the line is still there.
        stats_.bytesDiscarded += n;
        log_.frame("in", Frame(buffer, buffer + n), "discarded: sent at another rate");
        return n;
    }
    parser_.feed(buffer, static_cast<std::size_t>(n), Clock::now());
    return n;
}

// A pty carries bytes at any rate; a real line garbles those sent at a rate
// other than the device's, which a scan for the right rate relies on.
bool Simulator::heard_at_other_rate() const
{
    return options_.matchRate && line_.is_pty() && line_baud(line_.fd()) != options_.baud;
}

void Simulator::handle_frames()
{
    while (true) {
        // The frame is held here by value, so it outlasts a parser that drop_client() replaces
        // while the reply is being sent; the loop then goes on with the new, empty one.
        const std::optional<Frame> frame = parser_.next(Clock::now());
        const Frame discarded = parser_.take_discarded();
        if (!discarded.empty()) {
            stats_.bytesDiscarded += static_cast<long>(discarded.size());
            log_.frame("in", discarded, "discarded: no frame with a good CRC");
        }
        if (!frame)
            return;
        handle(*frame);
    }
}

void Simulator::handle(const Frame& request)
{
    ++stats_.framesIn;
    const Clock::time_point received = Clock::now();
    const BusResponse answer = bus_.handle(request, received);
    const Response& response = answer.response;
    // Logged only now because the note needs the bus's verdict, so an arrival noted by the bus
    // stands before the request that let it in.
    log_.frame("in", request, disposition_note(response.disposition));

    switch (response.disposition) {
    case Disposition::NotForUs:
        ++stats_.ignored;
        return;
    case Disposition::Broadcast:
        ++stats_.broadcasts;
        return;
    case Disposition::Exception:
        ++stats_.exceptions;
        break;
    case Disposition::Answered:
        ++stats_.replies;
        break;
    }
    // Replies are counted before the faults apply: one left out here adds to both `replies` or
    // `exceptions` and `repliesLeftOut`.
    const Transmission transmission = faults_.shape(response.reply, answer.silenced);
    if (transmission.dropped) {
        ++stats_.repliesLeftOut;
        log_.note("reply left out");
        return;
    }
    // The delay runs from the request's receipt, so time spent handling it is included: with 50 ms
    // set and 3 ms used, 47 ms are slept.
    std::this_thread::sleep_until(received + std::chrono::milliseconds(options_.delayMs));
    if (const Frame flood = faults_.take_flood(); !flood.empty()) {
        const long sent = line_.write_unpaced(flood);
        log_.note("flood: " + std::to_string(sent) + " stray bytes at full speed");
    }
    transmit(transmission);
}

void Simulator::transmit(const Transmission& transmission)
{
    std::optional<long long> lastByte;
    for (std::size_t i = 0; i < transmission.parts.size(); ++i) {
        if (i > 0)
            std::this_thread::sleep_for(transmission.gap);
        lastByte = line_.write_paced(transmission.parts[i], characterTime_);
        log_.frame("out", transmission.parts[i], lastByte ? "" : "line refused the bytes");
        // A refused part ends the reply: the parts after it are not sent, no time is recorded and
        // the reply does not count towards dropping the connection.
        if (!lastByte)
            return;
    }
    if (!lastByte)
        return;
    record_reply_time(*lastByte);
    if (options_.dropConnectionAfter > 0 && ++repliesOnConnection_ >= options_.dropConnectionAfter)
        drop_client("--drop-connection-after");
}

void Simulator::record_reply_time(long long monotonicNs)
{
    if (replyTimes_ == nullptr)
        return;
    std::fprintf(replyTimes_, "%lld\n", monotonicNs);
    // Flushed each time, so that a reader of the file sees the reply while the simulator is still
    // running.
    std::fflush(replyTimes_);
}

int Simulator::poll_timeout_ms() const
{
    const std::optional<Clock::time_point> deadline = parser_.silence_deadline();
    if (!deadline)
        return -1;
    // Rounded up, so that the wait does not end before the silence does: 1.2 ms left gives 2. A
    // deadline already past gives 0, a poll that returns at once.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    return static_cast<int>(std::max<long>(0, left.count()));
}

}  // namespace sim
