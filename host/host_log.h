#pragma once
// The host's log: one line per happening on the standard error stream, with the UTC time.
#include <cstddef>

// printf-style; the line ends with a LF added here.
void host_log(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Silences the log (fuzzing and benchmarks drive the match far faster than any log is read).
void host_log_silence(bool silent);

// A client's text made safe for one log line: printable ASCII kept, anything else '?'.
// `out` always ends in a NUL.
void log_safe_text(const char *text, size_t text_capacity, char *out, size_t out_capacity);
