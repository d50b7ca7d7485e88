/*
 * Writes UTC-stamped lines to standard error unless silenced; the flag is atomic, so any thread
 * may toggle it. Each line is built in a 512-byte buffer, stamp first, and vsnprintf truncates the
 * text to fit.
 */
#include "host/host_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace {

std::atomic<bool> silenced{false};

} // namespace

void host_log_silence(bool silent)
{
    silenced.store(silent);
}

void host_log(const char *format, ...)
{
    if (silenced.load())
        return;
    char line[512];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    const size_t stamp = std::strftime(line, sizeof line, "%Y-%m-%dT%H:%M:%SZ host: ", &utc);
    va_list args;
    va_start(args, format);
    std::vsnprintf(line + stamp, sizeof line - stamp, format, args);
    va_end(args);
    // One write per line, so lines from a crash handler or another stream never interleave inside it.
    std::fprintf(stderr, "%s\n", line);
}

void log_safe_text(const char *text, size_t text_capacity, char *out, size_t out_capacity)
{
    if (out_capacity == 0)
        return;
    size_t n = 0;
    // Stops at the first NUL, at text_capacity when there is none, or when only the terminator's
    // byte is left.
    for (size_t i = 0; i < text_capacity && text[i] != '\0' && n + 1 < out_capacity; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Quotes become '?' as well, since the match logs names inside double quotes.
        out[n++] = c >= 0x20 && c < 0x7f && c != '"' ? static_cast<char>(c) : '?';
    }
    out[n] = '\0';
}
