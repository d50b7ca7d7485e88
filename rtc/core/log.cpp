#include "rtc/core/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace rtc::log {
namespace {

// Quiet until the application asks for a level.
std::atomic<int> current_level{RTC_LOG_NONE};
std::mutex callback_mutex;
rtcLogCallbackFunc current_callback = nullptr; // guarded by callback_mutex

constexpr size_t max_line_chars = 1024; // longer lines are cut; enough for any diagnostic we write

const char *level_name(rtcLogLevel level)
{
    switch (level) {
    case RTC_LOG_FATAL:
        return "FATAL";
    case RTC_LOG_ERROR:
        return "ERROR";
    case RTC_LOG_WARNING:
        return "WARN";
    case RTC_LOG_INFO:
        return "INFO";
    case RTC_LOG_DEBUG:
        return "DEBUG";
    case RTC_LOG_VERBOSE:
        return "VERBOSE";
    default:
        return "?";
    }
}

const char *base_name(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

} // namespace

void init(rtcLogLevel level, rtcLogCallbackFunc callback)
{
    std::lock_guard lock(callback_mutex);
    current_callback = callback;
    current_level.store(level);
}

bool enabled(rtcLogLevel level)
{
    return level != RTC_LOG_NONE && static_cast<int>(level) <= current_level.load(std::memory_order_relaxed);
}

void write(rtcLogLevel level, const char *file, int line, const char *format, ...)
{
    char text[max_line_chars];
    int used = std::snprintf(text, sizeof text, "%s:%d ", base_name(file), line);
    if (used < 0 || static_cast<size_t>(used) >= sizeof text)
        used = 0;
    va_list args;
    va_start(args, format);
    std::vsnprintf(text + used, sizeof text - static_cast<size_t>(used), format, args);
    va_end(args);

    rtcLogCallbackFunc callback;
    {
        std::lock_guard lock(callback_mutex);
        callback = current_callback;
    }
    if (callback)
        callback(level, text);
    else
        std::fprintf(stderr, "rtc %-7s %s\n", level_name(level), text);
}

bool Throttle::admit(std::chrono::steady_clock::time_point now, uint64_t &suppressed)
{
    int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    int64_t next = next_ns_.load();
    int64_t step = std::chrono::duration_cast<std::chrono::nanoseconds>(interval).count();
    if (now_ns < next || !next_ns_.compare_exchange_strong(next, now_ns + step)) {
        held_.fetch_add(1);
        return false;
    }
    suppressed = held_.exchange(0);
    return true;
}

} // namespace rtc::log
