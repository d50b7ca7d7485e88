// Levelled logging for the rtc library. Lines carry the source file and line;
// they go to the callback given to rtcInitLogger, or to stderr without one.
#pragma once

#include "rtc/rtc.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>

namespace rtc::log {

void init(rtcLogLevel level, rtcLogCallbackFunc callback);
bool enabled(rtcLogLevel level);
#ifdef __MINGW32__
// mingw's own C99 printf formats the lines, not the system's older one.
#define RTC_LOG_FORMAT_CHECK __attribute__((format(__MINGW_PRINTF_FORMAT, 4, 5)))
#else
#define RTC_LOG_FORMAT_CHECK __attribute__((format(printf, 4, 5)))
#endif
void write(rtcLogLevel level, const char *file, int line, const char *format, ...) RTC_LOG_FORMAT_CHECK;

// Per-packet warnings would flood the log: one line per interval, with the
// number of lines held back since the last one.
class Throttle {
public:
    static constexpr std::chrono::milliseconds interval{1000};
    // True when a line may go out now; `suppressed` then holds the count held back.
    bool admit(std::chrono::steady_clock::time_point now, uint64_t &suppressed);

private:
    std::atomic<int64_t> next_ns_{0};
    std::atomic<uint64_t> held_{0};
};

} // namespace rtc::log

// RTC_LOG_ERROR(fmt, ...) etc. The enum values of the same names in rtc.h stay
// usable: a function-like macro only expands when followed by '('.
#define RTC_LOG_AT(level, ...)                                                                                         \
    do {                                                                                                               \
        if (::rtc::log::enabled(level))                                                                                \
            ::rtc::log::write(level, __FILE__, __LINE__, __VA_ARGS__);                                                 \
    } while (0)

#define RTC_LOG_FATAL(...)   RTC_LOG_AT(RTC_LOG_FATAL, __VA_ARGS__)
#define RTC_LOG_ERROR(...)   RTC_LOG_AT(RTC_LOG_ERROR, __VA_ARGS__)
#define RTC_LOG_WARNING(...) RTC_LOG_AT(RTC_LOG_WARNING, __VA_ARGS__)
#define RTC_LOG_INFO(...)    RTC_LOG_AT(RTC_LOG_INFO, __VA_ARGS__)
#define RTC_LOG_DEBUG(...)   RTC_LOG_AT(RTC_LOG_DEBUG, __VA_ARGS__)
#define RTC_LOG_VERBOSE(...) RTC_LOG_AT(RTC_LOG_VERBOSE, __VA_ARGS__)

// At most one line per second from this call site; the line after a quiet spell
// says how many were held back.
#define RTC_LOG_RATE_LIMITED(level, format, ...)                                                                       \
    do {                                                                                                               \
        if (::rtc::log::enabled(level)) {                                                                              \
            static ::rtc::log::Throttle rtc_log_throttle_;                                                             \
            uint64_t rtc_log_held_ = 0;                                                                                \
            if (rtc_log_throttle_.admit(std::chrono::steady_clock::now(), rtc_log_held_))                              \
                ::rtc::log::write(level, __FILE__, __LINE__,                                                           \
                                  format " (%llu similar held back)" __VA_OPT__(, ) __VA_ARGS__,                       \
                                  static_cast<unsigned long long>(rtc_log_held_));                                     \
        }                                                                                                              \
    } while (0)
