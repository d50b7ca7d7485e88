#pragma once
// What tests and benchmarks read of a process from /proc: its memory and CPU time.
#include <sys/types.h>

namespace test_support {

// A "Vm...:" line of /proc/PID/status in KiB (pid 0: this process), or -1 when unreadable.
long status_kib(pid_t pid, const char *key);

// Resident memory in KiB (pid 0: this process), or -1 when unreadable.
inline long resident_kib(pid_t pid = 0)
{
    return status_kib(pid, "VmRSS:");
}

// User plus system CPU time of a process in seconds (pid 0: this process), or 0 when unreadable.
double cpu_seconds(pid_t pid = 0);

} // namespace test_support
