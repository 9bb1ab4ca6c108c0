// Start-up of the program beside a bare Qt Widgets window of the same size,
// and beside that bare window with one label of the program's Chinese text,
// on the X server that DISPLAY names: the time from starting the process to
// its window being mapped, and its resident memory once the window is up.
// The three are started in turn; each figure is the median of its starts.
//
// Usage: pv28d4n-startup-bench [--starts N]   (default 10)

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <string>
#include <thread>
#include <vector>

#include "app/layout_table.h"
#include "child_process.h"

namespace {

// A start that maps no window within this time counts as failed.
constexpr int kMapWaitMs = 20000;
// Long enough for the first paint, so that its memory is counted.
constexpr int kSettleMs = 500;
// Also limits the wait for the simulator's first line.
constexpr int kStopWaitMs = 5000;

// The monotonic clock does not jump when the system time is set, so two readings can be
// subtracted.
long long MonotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Takes a copy because it sorts. 3, 1, 2 gives 2; 4, 1, 3, 2 gives (2 + 3) / 2 = 2.5; no values
// give 0.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0.0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Reads the first word of each line and skips the rest until VmRSS: comes up; 51200 kB there gives
// 50 MiB. A process that is gone has no file to read, which gives 0.
double ResidentMib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            double kib = 0;
            status >> kib;
            return kib / 1024.0;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

// Told of every window mapped on the screen's root window.
class MapWatcher {
public:
    MapWatcher() : connection_(xcb_connect(nullptr, nullptr))
    {
        // xcb_connect returns an object even when it fails, so the error has to be asked for. The
        // destructor must disconnect in that case too.
        if (xcb_connection_has_error(connection_))
            return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        // Reports changes to the direct children of the root window, which includes top-level
        // windows. Several clients may select this mask at once, so it works beside a window
        // manager.
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_void_cookie_t cookie = xcb_change_window_attributes_checked(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        // Waits for the server's answer; null means that the mask was accepted. An error is
        // allocated with malloc, hence std::free.
        std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(xcb_request_check(connection_, cookie), &std::free);
        ok_ = !error;
    }
    ~MapWatcher() { xcb_disconnect(connection_); }

    bool Ok() const { return ok_; }

    // Throws away events that have already arrived, so that a window mapped earlier is not taken
    // for that of the next start.
    void Drain()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_))
            std::free(event);
    }

    // The time at which a window was mapped, or 0 when none was within timeoutMs.
    long long WaitForMap(int timeoutMs)
    {
        const long long deadline = MonotonicNs() + timeoutMs * 1000000LL;
        for (;;) {
            // The queue is emptied before each sleep: xcb may already have read events from the
            // socket, and poll() would not wake for those.
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                // The top bit marks events sent by another client and is masked off before the
                // type is compared.
                const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
                std::free(event);
                // The event is not matched to a process, so nothing else may open windows on this
                // display while a start is being timed.
                if (mapped)
                    return MonotonicNs();
            }
            const long long left = deadline - MonotonicNs();
            if (left <= 0 || xcb_connection_has_error(connection_))
                return 0;
            pollfd pfd{xcb_get_file_descriptor(connection_), POLLIN, 0};
            // Rounded up by 1 ms: with 0.4 ms left, a timeout of 0 would make the loop spin. The
            // result is not needed, as the loop checks the events and the deadline again either
            // way.
            poll(&pfd, 1, static_cast<int>(left / 1000000) + 1);
        }
    }

private:
    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
    bool ok_ = false;
};

// ok stays false when the process did not start or mapped no window; the figures then mean
// nothing.
struct Start {
    bool ok = false;
    double milliseconds = 0;
    double residentMib = 0;
};

Start StartOnce(MapWatcher& watcher, const std::vector<std::string>& argv)
{
    Start start;
    watcher.Drain();
    bench::ChildProcess child;
    std::string error;
    // Taken before the process is created, so creating it and loading its libraries are part of
    // the figure.
    const long long startedNs = MonotonicNs();
    if (!child.Start(argv, bench::ChildProcess::Output::Pipe, true, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return start;
    }
    const long long mappedNs = watcher.WaitForMap(kMapWaitMs);
    if (mappedNs == 0) {
        std::fprintf(stderr, "%s: no window was mapped\n", argv[0].c_str());
    } else {
        // The map time is already taken, so this pause affects only the memory reading.
        std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
        start = {true, double(mappedNs - startedNs) / 1e6, ResidentMib(child.Pid())};
    }
    // Reached with or without a window, so that no child is left running beside the next start.
    // One that does not end on SIGTERM in time is killed.
    child.Signal(SIGTERM);
    if (!child.Reap(kStopWaitMs)) {
        child.Signal(SIGKILL);
        child.Reap(kStopWaitMs);
    }
    return start;
}

// The program needs a port to open at start-up: a simulator's, as in the demo.
class SimulatedPort {
public:
    // The process id in the folder's name keeps two benches running at once apart.
    SimulatedPort() : dir_(std::filesystem::temp_directory_path() / ("pv28d4n-startup-" + std::to_string(getpid())))
    {
        std::filesystem::create_directories(dir_);
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before any program reads it.
        std::ofstream(dir_ / "comm.set") << "1,9600\r\n";
        std::string error;
        if (!sim_.Start({PV28D4N_SIM_PATH}, bench::ChildProcess::Output::Pipe, false, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return;
        }
        std::string line;
        // "PTY /dev/pts/4" gives /dev/pts/4. On any other answer, or none, device_ stays empty and
        // Ok() is false.
        if (sim_.ReadLine(line, kStopWaitMs) && line.starts_with("PTY /dev/"))
            device_ = line.substr(4);
    }
    ~SimulatedPort()
    {
        sim_.Signal(SIGTERM);
        sim_.Reap(kStopWaitMs);
        std::error_code ignored;
        // The overload with an error code does not throw for file errors, which would end the
        // program if it left a destructor.
        std::filesystem::remove_all(dir_, ignored);
    }
    bool Ok() const { return !device_.empty(); }
    std::string Device() const { return device_; }
    std::string ConfigDir() const { return dir_.string(); }

private:
    std::filesystem::path dir_;
    bench::ChildProcess sim_;
    std::string device_;
};

// A caption of the window, for the bare window's one label.
const char* const kChineseText = "发送命令:";

}  // namespace

int main(int argc, char* argv[])
{
    int starts = 10;
    // A count that is not a number or is below 1 becomes 1.
    if (argc == 3 && std::string(argv[1]) == "--starts")
        starts = std::max(1, std::atoi(argv[2]));
    else if (argc != 1) {
        std::fprintf(stderr, "usage: pv28d4n-startup-bench [--starts N]\n");
        return 2;
    }
    MapWatcher watcher;
    if (!watcher.Ok()) {
        std::fprintf(stderr, "cannot watch the X server's root window (is DISPLAY set?)\n");
        return 1;
    }
    // Lives until main returns, so every start uses the same simulator and settings folder.
    SimulatedPort port;
    if (!port.Ok()) {
        std::fprintf(stderr, "pv28d4n-sim did not name its pseudo-terminal\n");
        return 1;
    }
    // The children inherit these variables. The platform is forced to xcb because the watcher sees
    // only windows on the X server.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("PV28D4N_COM1", port.Device().c_str(), 1);
    setenv("PV28D4N_CONFIG_DIR", port.ConfigDir().c_str(), 1);

    const std::vector<std::string> program = {PV28D4N_APP_PATH};
    const std::string width = std::to_string(app::TwipsToPixels(app::kWindowWidthTwips));
    const std::string height = std::to_string(app::TwipsToPixels(app::kWindowHeightTwips));
    const std::vector<std::string> bare = {PV28D4N_BARE_WINDOW_PATH, width, height};
    const std::vector<std::string> bareWithText = {PV28D4N_BARE_WINDOW_PATH, width, height, kChineseText};
    std::vector<double> programMs, programMib, bareMs, bareMib, textMs, textMib;
    // Taking the three in turn spreads a slow change in the machine's load over all of them
    // instead of over one.
    for (int i = 0; i < starts; ++i) {
        const Start a = StartOnce(watcher, program);
        const Start b = StartOnce(watcher, bare);
        const Start c = StartOnce(watcher, bareWithText);
        // One failed start ends the run without figures, so past the loop each list holds exactly
        // `starts` values.
        if (!a.ok || !b.ok || !c.ok)
            return 1;
        programMs.push_back(a.milliseconds);
        programMib.push_back(a.residentMib);
        bareMs.push_back(b.milliseconds);
        bareMib.push_back(b.residentMib);
        textMs.push_back(c.milliseconds);
        textMib.push_back(c.residentMib);
    }
    std::printf("starts: %d each\n", starts);
    std::printf("startup_ms: %.1f\n", Median(programMs));
    std::printf("bare_window_startup_ms: %.1f\n", Median(bareMs));
    // A ratio of two medians, not a median of ratios: 400 ms against 200 ms gives 2.00.
    std::printf("startup_ratio: %.2f\n", Median(programMs) / Median(bareMs));
    std::printf("rss_mib: %.1f\n", Median(programMib));
    std::printf("bare_window_rss_mib: %.1f\n", Median(bareMib));
    std::printf("rss_ratio: %.2f\n", Median(programMib) / Median(bareMib));
    std::printf("bare_window_with_text_startup_ms: %.1f\n", Median(textMs));
    std::printf("bare_window_with_text_rss_mib: %.1f\n", Median(textMib));
    std::printf("startup_ratio_to_window_with_text: %.2f\n", Median(programMs) / Median(textMs));
    std::printf("rss_ratio_to_window_with_text: %.2f\n", Median(programMib) / Median(textMib));
    return 0;
}
