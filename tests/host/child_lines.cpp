/*
 * Runs a child program with its standard output on a non-blocking pipe and splits what arrives
 * into lines. Tests call read_available directly, through pump_until or from stop, which keeps
 * reading while it waits so a child cannot stall on a full pipe. stop records the exit code once
 * the child is reaped, and the destructor stops and reaps a child that is still running.
 */
#include "tests/host/child_lines.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char **environ;

namespace host_test {

namespace {

constexpr auto REAP_PAUSE = std::chrono::milliseconds(5);
constexpr auto KILL_GRACE = std::chrono::seconds(10); // after a deadline passed, before SIGKILL

} // namespace

ChildLines::ChildLines(std::vector<std::string> argv, bool merge_stderr)
{
    int fds[2];
    // On failure pid_ and out_ stay -1, so started() is false and the other members do nothing.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (merge_stderr)
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    std::vector<char *> args;
    for (std::string &a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end so the pipe reports end of output once the child's copies
    // are gone.
    close(fds[1]);
    out_ = fds[0];
    // Non-blocking, so read_available returns with EAGAIN instead of waiting for more output.
    fcntl(out_, F_SETFL, fcntl(out_, F_GETFL) | O_NONBLOCK);
}

ChildLines::~ChildLines()
{
    // An optional holding exit code 0 still counts as stopped; only a passed deadline escalates to
    // SIGKILL.
    if (pid_ > 0 && !reaped_ && !stop(SIGTERM, Clock::now() + KILL_GRACE))
        stop(SIGKILL, Clock::now() + KILL_GRACE);
    if (out_ >= 0)
        close(out_);
}

std::vector<std::string> ChildLines::lines_of(const std::string &prefix) const
{
    std::vector<std::string> out;
    for (const std::string &line : lines_) {
        // The prefix must be followed by a space, so "snap" matches "snap 5 ..." but not "snapshot
        // ...".
        if (line.size() > prefix.size() && line.compare(0, prefix.size(), prefix) == 0 && line[prefix.size()] == ' ')
            out.push_back(line.substr(prefix.size() + 1));
    }
    return out;
}

bool ChildLines::read_available()
{
    if (out_ < 0)
        return false;
    char chunk[16384];
    for (;;) {
        const ssize_t n = read(out_, chunk, sizeof chunk);
        if (n > 0) {
            // Bytes after the last LF wait in partial_ for the rest of their line; at end of
            // output they never become a line.
            partial_.append(chunk, static_cast<size_t>(n));
            size_t lf;
            while ((lf = partial_.find('\n')) != std::string::npos) {
                lines_.push_back(partial_.substr(0, lf));
                partial_.erase(0, lf + 1);
            }
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return true;
        // Reached on end of output (n == 0) or a read error; out_ becomes -1, so later calls
        // return false at once.
        close(out_);
        out_ = -1;
        return false;
    }
}

std::optional<int> ChildLines::stop(int sig, Clock::time_point deadline)
{
    if (pid_ <= 0)
        return std::nullopt;
    // A child that is already reaped is not signalled again, and later calls return the stored
    // exit code.
    if (sig && !reaped_)
        kill(pid_, sig);
    while (!reaped_) {
        read_available(); // a child blocked on a full pipe could not exit
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (Clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(REAP_PAUSE);
    }
    // After the exit, output already in the pipe is drained until it ends.
    while (read_available()) {
    }
    return exit_code_;
}

bool pump_until(const std::vector<ChildLines *> &children, Clock::time_point deadline,
                const std::function<bool()> &done)
{
    for (;;) {
        for (ChildLines *child : children)
            child->read_available();
        if (done())
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // done() is checked once more after the last read before a timeout is reported.
        if (left <= 0)
            return false;
        // Poll the children's pipes; a child whose output ended is looked at no more.
        std::this_thread::sleep_for(std::chrono::milliseconds(left < 10 ? left : 10));
    }
}

} // namespace host_test
