#include "agent/process_metrics.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

namespace agent {

namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

struct ProcessStat {
    double cpuSeconds = 0;
    double startTimeSeconds = 0;
    double virtualBytes = 0;
    double residentBytes = 0;
};

double Seconds(clockid_t clock)
{
    timespec time{};
    ::clock_gettime(clock, &time);
    return double(time.tv_sec) + double(time.tv_nsec) / 1e9;
}

// The process's start in seconds since the epoch, from its start after boot:
// the clock that counts since boot rather than /proc/stat's boot time, which a
// service with ProcSubset=pid cannot read.
double StartTimeSeconds(double secondsAfterBoot)
{
    return Seconds(CLOCK_REALTIME) - (Seconds(CLOCK_BOOTTIME) - secondsAfterBoot);
}

// /proc/self/stat: after the command in parentheses (which may hold
// blanks), field 14 and 15 are user and system time in clock ticks, 22 the
// start time in ticks after boot, 23 the virtual size in bytes, 24 the
// resident set in pages.
std::optional<ProcessStat> ReadStat()
{
    std::ifstream in("/proc/self/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto end = text.rfind(')');
    if (end == std::string::npos)
        return std::nullopt;
    std::istringstream fields(text.substr(end + 2));
    std::vector<std::string> field{"", "", ""};  // 1 to 2 are before; field 3 is first here
    for (std::string value; fields >> value;)
        field.push_back(value);
    if (field.size() < 25)
        return std::nullopt;
    const double ticks = double(::sysconf(_SC_CLK_TCK));
    const double pageSize = double(::sysconf(_SC_PAGESIZE));
    ProcessStat stat;
    stat.cpuSeconds = (std::stod(field[14]) + std::stod(field[15])) / ticks;
    stat.startTimeSeconds = StartTimeSeconds(std::stod(field[22]) / ticks);
    stat.virtualBytes = std::stod(field[23]);
    stat.residentBytes = std::stod(field[24]) * pageSize;
    return stat;
}

double OpenFileDescriptors()
{
    std::error_code error;
    double count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end; it.increment(error))
        ++count;
    return count;
}

MetricFamily Family(const char* name, const char* help, MetricType type, double value)
{
    ClientMetric metric;
    if (type == MetricType::Counter)
        metric.counter.value = value;
    else
        metric.gauge.value = value;
    return {name, help, type, {metric}};
}

}  // namespace

std::vector<MetricFamily> ProcessMetrics::Collect() const
{
    std::vector<MetricFamily> families;
    if (const auto stat = ReadStat()) {
        families.push_back(Family("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.", MetricType::Counter, stat->cpuSeconds));
        families.push_back(Family("process_resident_memory_bytes", "Resident memory size in bytes.", MetricType::Gauge, stat->residentBytes));
        families.push_back(Family("process_virtual_memory_bytes", "Virtual memory size in bytes.", MetricType::Gauge, stat->virtualBytes));
        families.push_back(Family("process_start_time_seconds", "Start time of the process since unix epoch in seconds.", MetricType::Gauge,
                                  stat->startTimeSeconds));
    }
    families.push_back(Family("process_open_fds", "Number of open file descriptors.", MetricType::Gauge, OpenFileDescriptors()));
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0)
        families.push_back(Family("process_max_fds", "Maximum number of open file descriptors.", MetricType::Gauge, double(limit.rlim_cur)));
    return families;
}

}  // namespace agent
