// Runs a helper program for a test, reads its output lines with a deadline, and
// stops it by its process id.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace rtc_test {

class ChildProcess {
public:
    // Starts argv[0] with the arguments; its stdout is readable through read_line.
    explicit ChildProcess(const std::vector<std::string> &argv);
    ~ChildProcess(); // stop()
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    bool started() const { return pid_ > 0; }
    // The next line (without its newline), or nothing when the deadline passes or the output ends.
    std::optional<std::string> read_line(std::chrono::milliseconds limit);
    // Waits for the program to end by itself; its exit status, or -1 after the limit.
    int wait_exit(std::chrono::milliseconds limit);
    // SIGTERM, then SIGKILL if it has not ended within a second; reaps it.
    void stop();

private:
    pid_t pid_ = -1;
    int out_fd_ = -1;
    std::string buffer_;
};

// Runs a program to completion within `limit`; true when it exits with status 0.
bool run_program(const std::vector<std::string> &argv, std::chrono::milliseconds limit);

} // namespace rtc_test
