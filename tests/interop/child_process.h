// A program the interop checks start: its standard output is read line by line with
// a deadline, its standard error goes to a file that is shown when a check fails,
// and it is stopped by its process id (SIGTERM, then SIGKILL after a grace period).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace interop {

using Clock = std::chrono::steady_clock;

class ChildProcess {
public:
    // Starts argv[0] (a path) with the given arguments; nullptr when it cannot start.
    static std::unique_ptr<ChildProcess> start(const std::vector<std::string> &argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // The next line of standard output without its LF; nothing at the deadline or at
    // the end of the output.
    std::optional<std::string> read_line(Clock::time_point deadline);
    // Waits for the exit; the exit code, or nothing when the deadline passed first.
    std::optional<int> wait(Clock::time_point deadline);
    // SIGTERM, a bounded wait, then SIGKILL; returns once the process is reaped.
    void stop();

    pid_t pid() const { return pid_; }
    std::string error_output() const;

private:
    ChildProcess() = default;
    pid_t pid_ = -1;
    int out_fd_ = -1;
    std::string pending_;
    std::string stderr_path_;
    bool reaped_ = false;
    int exit_code_ = -1;
};

// Runs a command to its end within the timeout; its exit code, or -1 when it could
// not start or had to be stopped.
int run_command(const std::vector<std::string> &argv, std::chrono::milliseconds timeout);

} // namespace interop
