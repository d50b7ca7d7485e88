// A helper process for tests (a TURN server, an independent ICE peer): started with
// pipes on its standard input and output, read line by line with deadlines, and
// stopped by its process id.
#pragma once

#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The parent's environment, passed unchanged to each spawned child.
extern char **environ;

namespace rtc::ice::testing {

class ChildProcess {
public:
    // argv[0] must be a path to the program, since posix_spawn does not search PATH. If either
    // pipe cannot be made, nothing is spawned and every descriptor stays -1.
    explicit ChildProcess(const std::vector<std::string> &argv)
    {
        int in[2], out[2];
        // O_CLOEXEC keeps the pipe ends out of the child, but the dup2 copies on descriptors 0 and
        // 1 do not inherit that flag, so only those survive the exec.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char *> args;
        for (const auto &arg : argv)
            args.push_back(const_cast<char *>(arg.c_str()));
        args.push_back(nullptr);
        // A failed spawn leaves pid_ at -1, so running() is false, while both parent ends are
        // still kept for stop() to close.
        if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        to_child_ = in[1];
        from_child_ = out[0];
    }

    ~ChildProcess() { stop(); }

    bool running() const { return pid_ > 0; }

    // A newline is appended, and the loop goes on through short writes; the first failed or
    // zero-length write abandons the rest of the line.
    void write_line(const std::string &line)
    {
        std::string text = line + "\n";
        const char *p = text.data();
        size_t left = text.size();
        while (left > 0 && to_child_ >= 0) {
            ssize_t n = ::write(to_child_, p, left);
            if (n <= 0)
                return;
            p += n;
            left -= static_cast<size_t>(n);
        }
    }

    // The next line of output, or nothing when none came before the deadline.
    std::optional<std::string> read_line(std::chrono::milliseconds limit)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // Lines already buffered are returned before any new read, and the newline itself is
            // not part of the result.
            auto newline = buffer_.find('\n');
            if (newline != std::string::npos) {
                std::string line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                return line;
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // The remaining time is rounded down to whole milliseconds, so under 1 ms left counts
            // as expired.
            if (left.count() <= 0 || from_child_ < 0)
                return std::nullopt;
            pollfd p{from_child_, POLLIN, 0};
            // An interrupted or timed-out poll loops back, and the deadline check above then ends
            // the wait.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char chunk[4096];
            ssize_t n = ::read(from_child_, chunk, sizeof chunk);
            if (n <= 0)
                return std::nullopt; // the child closed its output
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    // SIGTERM, a bounded wait, then SIGKILL.
    void stop()
    {
        // Closing the child's standard input first lets it see end-of-file before the signal
        // arrives.
        if (to_child_ >= 0)
            ::close(to_child_);
        to_child_ = -1;
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            int status = 0;
            // Polls every 10 ms for up to 5 s. A child still alive after that is killed and reaped
            // with a blocking wait, so no zombie is left behind.
            while (::waitpid(pid_, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > deadline) {
                    ::kill(pid_, SIGKILL);
                    ::waitpid(pid_, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            pid_ = -1;
        }
        if (from_child_ >= 0)
            ::close(from_child_);
        from_child_ = -1;
    }

private:
    // -1 both before a successful spawn and after stop().
    pid_t pid_ = -1;
    int to_child_ = -1, from_child_ = -1;
    // Bytes read but not yet returned as a line, kept across calls.
    std::string buffer_;
};

} // namespace rtc::ice::testing
