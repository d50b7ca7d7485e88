/*
 * Starts a program by posix_spawn with its stdout redirected into a pipe whose read end the parent
 * keeps. read_line builds newline-ended lines from that pipe under a deadline, keeping leftover
 * bytes in buffer_ between calls. wait_exit polls without blocking and reaps the child once; stop
 * and the destructor end it with SIGTERM, then SIGKILL.
 */
#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace rtc_test {

using Clock = std::chrono::steady_clock;

ChildProcess::ChildProcess(const std::vector<std::string> &argv)
{
    int pipe_fds[2];
    // Both ends are close-on-exec; the dup2 copy onto stdout is not, so only stdout reaches the
    // program.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    std::vector<char *> args;
    for (auto &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    // args[0] is taken as a path with no PATH search; on failure pid_ stays -1 and started() is
    // false.
    if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0)
        pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    out_fd_ = pipe_fds[0];
}

ChildProcess::~ChildProcess()
{
    stop();
    if (out_fd_ >= 0)
        ::close(out_fd_);
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds limit)
{
    auto deadline = Clock::now() + limit;
    for (;;) {
        // Buffered lines come out before any read, so "A\nB\n" from one read gives "A", then "B"
        // on the next call without polling.
        size_t newline = buffer_.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || out_fd_ < 0)
            return std::nullopt;
        pollfd pfd{out_fd_, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(left)) <= 0)
            continue;
        char chunk[4096];
        ssize_t got = ::read(out_fd_, chunk, sizeof chunk);
        // Bytes after the last newline stay in buffer_ and are not returned.
        if (got <= 0)
            return std::nullopt;
        buffer_.append(chunk, static_cast<size_t>(got));
    }
}

int ChildProcess::wait_exit(std::chrono::milliseconds limit)
{
    auto deadline = Clock::now() + limit;
    while (pid_ > 0) {
        int status = 0;
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            // A death by SIGTERM gives 128 + 15 = 143; clearing pid_ keeps the child reaped only
            // once.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (Clock::now() >= deadline)
            return -1;
        // Child exit has no descriptor to wait on here; poll its status every few ms.
        ::poll(nullptr, 0, 5);
    }
    return -1;
}

void ChildProcess::stop()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    // A -1 with pid_ still set means the limit passed; after an exit, wait_exit has already
    // cleared pid_.
    if (wait_exit(std::chrono::milliseconds(1000)) == -1 && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

bool run_program(const std::vector<std::string> &argv, std::chrono::milliseconds limit)
{
    ChildProcess child(argv);
    return child.started() && child.wait_exit(limit) == 0;
}

} // namespace rtc_test
