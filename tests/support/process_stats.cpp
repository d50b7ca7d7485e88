/*
 * Reads a process's memory and CPU time from /proc: proc_path picks /proc/self for pid 0,
 * status_kib scans the status file for one key line, and cpu_seconds parses the stat line. Neither
 * throws on a missing file; each returns a sentinel instead.
 */
#include "support/process_stats.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace test_support {

namespace {

std::string proc_path(pid_t pid, const char *file)
{
    // Pid 1234 and "status" give "/proc/1234/status".
    return (pid == 0 ? std::string("/proc/self/") : "/proc/" + std::to_string(pid) + "/") + file;
}

} // namespace

long status_kib(pid_t pid, const char *key)
{
    std::ifstream in(proc_path(pid, "status"));
    std::string line;
    // An unreadable file fails the first getline and yields -1; a found key line such as "VmRSS:
    // 5120 kB" gives 5120, atol skipping the spaces and stopping at " kB".
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

double cpu_seconds(pid_t pid)
{
    std::ifstream in(proc_path(pid, "stat"));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name in parentheses may hold spaces; the fields after it are plain.
    const size_t close_paren = text.rfind(')');
    if (close_paren == std::string::npos || close_paren + 2 > text.size())
        return 0;
    // Skips ") " to start at the state field.
    std::istringstream fields(text.substr(close_paren + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Counting starts at 3 because pid and name are fields 1 and 2; fields 14 and 15 are user and
    // system time in clock ticks.
    for (int i = 3; fields >> field; ++i) { // field 3 is the state
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    // 250 plus 50 ticks at 100 ticks per second gives 3.0 seconds.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

} // namespace test_support
