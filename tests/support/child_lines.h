// Child programs whose whole standard output a test keeps, line by line, while it waits on
// several at once with a deadline on every wait. Started and stopped by ChildProcess.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace test_support {

class ChildLines {
public:
    // Starts argv[0] (a path) with nothing on its standard input; standard error goes to
    // the test's own, or joins the kept lines with ErrorOutput::merge.
    explicit ChildLines(const std::vector<std::string> &argv, ErrorOutput errors = ErrorOutput::inherit);
    // Stops it with SIGTERM, reading on meanwhile, so a child blocked on a full pipe can exit.
    ~ChildLines();
    ChildLines(const ChildLines &) = delete;
    ChildLines &operator=(const ChildLines &) = delete;

    bool started() const { return child_.started(); }
    pid_t pid() const { return child_.pid(); }
    // Every complete line so far, without its LF.
    const std::vector<std::string> &lines() const { return lines_; }
    // The lines that start with `prefix` followed by a space, with the prefix taken off.
    std::vector<std::string> lines_of(const std::string &prefix) const;
    // Keeps what the pipe holds now; false once the output has ended.
    bool read_available();
    // Sends sig (when not 0) and waits for the exit, reading on; the exit code (128 +
    // signal when killed), or nothing when the deadline passes first.
    std::optional<int> stop(int sig, Clock::time_point deadline);

private:
    ChildProcess child_;
    std::vector<std::string> lines_;
};

// Reads from every child until done() holds or the deadline passes; done()'s last value.
bool pump_until(const std::vector<ChildLines *> &children, Clock::time_point deadline,
                const std::function<bool()> &done);

} // namespace test_support
