/*
 * Writes frames and notes to stderr, stamped with the seconds since the log was constructed, or
 * nothing when the log is disabled.
 */
#include "frame_log.h"

#include <cstdio>
#include <string>

namespace sim {

namespace {

std::string hex_text(const Frame& bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t b : bytes) {
        if (!text.empty())
            text += ' ';
        // The high half of the byte comes first: 0xA5 gives "A5".
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
    }
    return text;
}

}  // namespace

FrameLog::FrameLog(bool enabled) : enabled_(enabled), start_(Clock::now()) {}

void FrameLog::frame(std::string_view direction, const Frame& bytes, std::string_view note)
{
    if (!enabled_)
        return;
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    // A string_view need not end in a zero byte, so direction and note are printed with explicit
    // lengths. The direction is padded to four characters to keep the hex columns aligned.
    std::fprintf(stderr, "[%12.6f] %-4.*s %s%s%.*s\n", seconds, static_cast<int>(direction.size()), direction.data(),
                 hex_text(bytes).c_str(), note.empty() ? "" : "  ; ", static_cast<int>(note.size()), note.data());
}

void FrameLog::note(std::string_view text)
{
    if (!enabled_)
        return;
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    std::fprintf(stderr, "[%12.6f] %.*s\n", seconds, static_cast<int>(text.size()), text.data());
}

}  // namespace sim
