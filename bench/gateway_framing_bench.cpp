// Figures for the gateway's request framing: how fast a megabyte of garbage,
// of the kinds that cost the RTU-over-TCP framer most, and a megabyte of good
// requests go through, in the chunks a TCP socket delivers. The framers hold
// a fixed buffer whatever comes; this prints the most they held.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "gateway/mbap_request_parser.h"
#include "gateway/rtu_request_framer.h"
#include "protocol/byte_view.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kMegabyte = 1 << 20;
constexpr std::size_t kChunk = 1460;

// Appends whole copies only, so the result can run past kMegabyte: a 7-byte pattern gives 149797
// copies, 1048579 bytes. The pattern must not be empty, or the loop never ends.
Bytes Repeated(const Bytes& pattern)
{
    Bytes bytes;
    while (bytes.size() < kMegabyte)
        bytes.insert(bytes.end(), pattern.begin(), pattern.end());
    return bytes;
}

Bytes Random()
{
    Bytes bytes(kMegabyte);
    // A fixed seed gives the same garbage on each run, so figures can be compared.
    std::uint32_t state = 12345;
    for (std::uint8_t& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        // The top byte, because the low bits of such a generator repeat after short periods.
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

template <typename Framer, typename Take>
void Measure(const char* what, const Bytes& stream, Take take)
{
    const auto start = std::chrono::steady_clock::now();
    Framer framer;
    std::size_t fed = 0, requests = 0, mostHeld = 0;
    while (fed < stream.size()) {
        std::span<const std::uint8_t> chunk{stream.data() + fed, std::min(kChunk, stream.size() - fed)};
        // Feed may take only part of a chunk; the rest is offered again once take has drained the
        // finished requests.
        while (!chunk.empty()) {
            const std::size_t taken = framer.Feed(chunk);
            chunk = chunk.subspan(taken);
            fed += taken;
            // Read before take, while finished requests have not yet been fetched.
            mostHeld = std::max(mostHeld, framer.Buffered());
            requests += take(framer);
            // Without this exit a framer that takes nothing would leave the chunk as it is and
            // loop forever.
            if (taken == 0) {
                std::printf("%s: the framer stopped taking bytes after %zu\n", what, fed);
                return;
            }
        }
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Bytes per millisecond over 1000 is decimal MB/s: 1048576 bytes in 10 ms print as 104.9.
    std::printf("%-44s %8.1f ms  %6.1f MB/s  %7zu requests  held at most %zu bytes\n", what, ms, stream.size() / ms / 1000.0, requests,
                mostHeld);
}

std::size_t TakeRtu(gateway::RtuRequestFramer& framer)
{
    std::size_t count = 0;
    // One chunk can complete many requests: 1460 bytes hold 182 whole 8-byte reads.
    while (framer.Next())
        ++count;
    return count;
}

std::size_t TakeMbap(gateway::MbapRequestParser& parser)
{
    std::size_t count = 0;
    while (parser.Next())
        ++count;
    return count;
}

}  // namespace

int main()
{
    Bytes read{0x01, 0x03, 0x00, 0x00, 0x00, 0x06};
    protocol::AppendCrc(read);
    std::printf("1 MB through the RTU-over-TCP framer, %zu-byte chunks:\n", kChunk);
    Measure<gateway::RtuRequestFramer>("random garbage", Random(), TakeRtu);
    Measure<gateway::RtuRequestFramer>("0x03 bytes (each one a read to check)", Bytes(kMegabyte, 0x03), TakeRtu);
    // 0x7B is 123 registers, 0xF6 their 246 data bytes; with 7 head and 2 CRC bytes, 255.
    Measure<gateway::RtuRequestFramer>("longest block-write heads (255-byte CRCs)", Repeated({0x01, 0x10, 0x00, 0x00, 0x00, 0x7B, 0xF6}), TakeRtu);
    Measure<gateway::RtuRequestFramer>("good reads back to back", Repeated(read), TakeRtu);
    std::printf("1 MB through the Modbus TCP parser:\n");
    Measure<gateway::MbapRequestParser>("good reads back to back", Repeated({0, 1, 0, 0, 0, 6, 1, 3, 0, 0, 0, 6}), TakeMbap);
    return 0;
}
