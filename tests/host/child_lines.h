#pragma once
// Child programs of the host tests: each one's standard output is collected line by line
// while the test waits on several at once, with a deadline on every wait; children are
// stopped by their process id and always reaped.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace host_test {

using Clock = std::chrono::steady_clock;

class ChildLines {
public:
    // Starts argv[0] (a path); standard error goes to the test's own, or joins the
    // collected lines with merge_stderr.
    explicit ChildLines(std::vector<std::string> argv, bool merge_stderr = false);
    ~ChildLines();
    ChildLines(const ChildLines &) = delete;
    ChildLines &operator=(const ChildLines &) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Every complete line so far, without its LF.
    const std::vector<std::string> &lines() const { return lines_; }
    // The lines that start with `prefix` followed by a space, with the prefix taken off.
    std::vector<std::string> lines_of(const std::string &prefix) const;
    // Reads what the pipe holds now; false once the output has ended.
    bool read_available();
    // Sends sig (when not 0) and waits for the exit; the exit code (128 + signal when
    // killed), or nothing when the deadline passes first.
    std::optional<int> stop(int sig, Clock::time_point deadline);

private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool reaped_ = false;
    int exit_code_ = -1;
    std::string partial_;
    std::vector<std::string> lines_;
};

// Reads from every child until done() holds or the deadline passes; done()'s last value.
bool pump_until(const std::vector<ChildLines *> &children, Clock::time_point deadline,
                const std::function<bool()> &done);

} // namespace host_test
