/*
 * Keeps a child's whole standard output as complete lines on top of ChildProcess: the constructor
 * closes the child's input at once, and each read_available drains the pipe without waiting, then
 * moves every finished line into lines_. stop and pump_until only ever wait by polling in short
 * sleeps, reading between polls so a child's writes never fill the pipe while the test waits on
 * it. The destructor stops with SIGTERM and a ten second grace, and ChildProcess's own destructor
 * then handles whatever is still running.
 */
#include "support/child_lines.h"

#include <signal.h>

#include <thread>

namespace test_support {

namespace {

constexpr auto REAP_PAUSE = std::chrono::milliseconds(5);
constexpr auto STOP_GRACE = std::chrono::seconds(10); // for SIGTERM, before ChildProcess kills
constexpr auto PUMP_PAUSE = std::chrono::milliseconds(10);

} // namespace

ChildLines::ChildLines(const std::vector<std::string> &argv, ErrorOutput errors) : child_(argv, errors)
{
    child_.close_input();
}

ChildLines::~ChildLines()
{
    stop(SIGTERM, Clock::now() + STOP_GRACE);
}

std::vector<std::string> ChildLines::lines_of(const std::string &prefix) const
{
    std::vector<std::string> out;
    for (const std::string &line : lines_) {
        // The size check keeps line[prefix.size()] in range; with prefix "score", "score 3" gives
        // "3", while "score" alone and "scores 3" are skipped.
        if (line.size() > prefix.size() && line.compare(0, prefix.size(), prefix) == 0 && line[prefix.size()] == ' ')
            out.push_back(line.substr(prefix.size() + 1));
    }
    return out;
}

bool ChildLines::read_available()
{
    const bool open = child_.read_available();
    // The epoch is always past, so read_line hands back only lines already buffered and never
    // polls; a trailing piece with no LF stays pending and never reaches lines_.
    while (std::optional<std::string> line = child_.read_line(Clock::time_point{}))
        lines_.push_back(std::move(*line));
    // The pipe's state from before the lines were taken, not whether any line was added.
    return open;
}

std::optional<int> ChildLines::stop(int sig, Clock::time_point deadline)
{
    if (!started())
        return std::nullopt;
    // sig 0 sends nothing and only waits for an exit that is already under way.
    if (sig)
        child_.signal(sig);
    for (;;) {
        read_available(); // a child blocked on a full pipe could not exit
        // With the epoch as deadline this is a single non-blocking reap check per pass.
        if (std::optional<int> code = child_.wait(Clock::time_point{})) {
            read_available(); // what it wrote last
            return code;
        }
        if (Clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(REAP_PAUSE);
    }
}

// done() is checked after every round of reads, so it sees the newest lines, and before the
// deadline, so a condition met at the deadline still returns true; a past deadline gives exactly
// one round.
bool pump_until(const std::vector<ChildLines *> &children, Clock::time_point deadline,
                const std::function<bool()> &done)
{
    for (;;) {
        for (ChildLines *child : children)
            child->read_available();
        if (done())
            return true;
        if (Clock::now() >= deadline)
            return false;
        // The children's pipes are looked at in turn; a short pause keeps the loop idle.
        std::this_thread::sleep_for(PUMP_PAUSE);
    }
}

} // namespace test_support
