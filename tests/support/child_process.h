// A program a test starts: lines go to its standard input, its standard output is read
// line by line with a deadline, its standard error goes to the test's own, to a file
// that is shown when a check fails, into its standard output or nowhere, and it is
// stopped by its process id (SIGTERM, then SIGKILL after a grace period). Every wait is
// bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

using Clock = std::chrono::steady_clock;

enum class ErrorOutput {
    inherit, // the child writes to the test's standard error
    capture, // kept in a file, read back with error_output()
    discard, // goes nowhere
    merge,   // joins standard output
};

enum class Output {
    lines,   // read with read_line
    discard, // goes nowhere, so a chatty child never blocks on a full pipe
};

class ChildProcess {
public:
    // Starts argv[0] (a path) with the given arguments; started() says whether it did.
    explicit ChildProcess(const std::vector<std::string> &argv, ErrorOutput errors = ErrorOutput::inherit,
                          Output output = Output::lines);
    // The same, or nullptr when it cannot start.
    static std::unique_ptr<ChildProcess> start(const std::vector<std::string> &argv,
                                               ErrorOutput errors = ErrorOutput::inherit,
                                               Output output = Output::lines);
    ~ChildProcess(); // stop()
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Writes the line and an LF to the child's standard input.
    void write_line(const std::string &line);
    // Closes the child's standard input (it reads the end of it).
    void close_input();

    // The next line of standard output without its LF; nothing at the deadline or at
    // the end of the output.
    std::optional<std::string> read_line(Clock::time_point deadline);
    std::optional<std::string> read_line(Clock::duration limit) { return read_line(Clock::now() + limit); }
    // Takes in what standard output holds now, without waiting, for read_line to return;
    // false once the output has ended.
    bool read_available();

    // Waits for the exit; the exit code (128 + the signal when a signal ended it), or
    // nothing when the deadline passed first.
    std::optional<int> wait(Clock::time_point deadline);
    std::optional<int> wait(Clock::duration limit) { return wait(Clock::now() + limit); }

    // Sends sig to the child unless it has been reaped.
    void signal(int sig);
    // Closes its input, sends SIGTERM, waits up to the grace period, then SIGKILL;
    // returns once the process is reaped (or, should even that hang, after a bound).
    void stop(Clock::duration grace = std::chrono::seconds(5));

    // The end of what it wrote to standard error, with ErrorOutput::capture.
    std::string error_output() const;

private:
    pid_t pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    std::string pending_;
    std::string stderr_path_;
    bool reaped_ = false;
    int exit_code_ = -1;
};

// Runs a command to its end within the timeout, its output dropped; its exit code, or
// -1 when it could not start or had to be stopped.
int run_command(const std::vector<std::string> &argv, Clock::duration timeout);

} // namespace test_support
