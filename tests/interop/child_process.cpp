/*
 * Runs a program with stdout on a pipe and stderr in a temporary file. start forks and execs it,
 * read_line polls the pipe and keeps partial lines in pending_, and wait reaps with WNOHANG in
 * short pauses. stop and the destructor build on wait. The stderr file stays until the destructor
 * unlinks it, so error_output still works after the process has ended.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace interop {

namespace {

constexpr auto STOP_GRACE = std::chrono::seconds(5);       // for a clean exit after SIGTERM
constexpr auto REAP_PAUSE = std::chrono::milliseconds(10); // between exit checks
constexpr size_t MAX_ERROR_SHOWN = 8192;                   // bytes of stderr shown on failure

// Caps each poll at one second and never goes below 0. For example, 2500 ms left gives 1000, 300
// ms gives 300, and a passed deadline gives 0.
int poll_timeout_ms(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left > 1000 ? 1000 : left);
}

} // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string> &argv)
{
    if (argv.empty())
        return nullptr;
    // mkstemp fills in the XXXXXX in place, so the buffer then holds the path, which is kept for
    // error_output and unlink.
    char stderr_template[] = "/tmp/interop-stderr-XXXXXX";
    const int err_fd = mkstemp(stderr_template);
    if (err_fd < 0)
        return nullptr;
    int out[2];
    // O_CLOEXEC keeps both pipe ends out of the exec'd program, while the stdout made by dup2
    // stays open in it.
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(err_fd);
        return nullptr;
    }
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err_fd, STDERR_FILENO);
        // stdin comes from /dev/null, so the child never reads the caller's input.
        const int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd >= 0)
            dup2(null_fd, STDIN_FILENO);
        execv(args[0], args.data());
        // 127 is the exit code wait reports when exec failed.
        _exit(127);
    }
    // The parent closes the write end so read_line sees end of output once the child exits.
    close(out[1]);
    close(err_fd);
    if (pid < 0) {
        close(out[0]);
        unlink(stderr_template);
        return nullptr;
    }
    std::unique_ptr<ChildProcess> child(new ChildProcess());
    child->pid_ = pid;
    child->out_fd_ = out[0];
    child->stderr_path_ = stderr_template;
    return child;
}

ChildProcess::~ChildProcess()
{
    stop();
    if (out_fd_ >= 0)
        close(out_fd_);
    if (!stderr_path_.empty())
        unlink(stderr_path_.c_str());
}

std::optional<std::string> ChildProcess::read_line(Clock::time_point deadline)
{
    for (;;) {
        const size_t lf = pending_.find('\n');
        if (lf != std::string::npos) {
            std::string line = pending_.substr(0, lf);
            pending_.erase(0, lf + 1);
            return line;
        }
        if (out_fd_ < 0 || Clock::now() >= deadline)
            return std::nullopt;
        pollfd p{out_fd_, POLLIN, 0};
        const int ready = poll(&p, 1, poll_timeout_ms(deadline));
        if (ready < 0 && errno != EINTR)
            return std::nullopt;
        // Interruptions and timeouts loop back; the deadline check above ends the loop.
        if (ready <= 0)
            continue;
        char buf[4096];
        const ssize_t n = read(out_fd_, buf, sizeof buf);
        // On end of file or a read error the pipe is closed, and a last line without LF is still
        // returned.
        if (n <= 0) {
            close(out_fd_);
            out_fd_ = -1;
            if (pending_.empty())
                return std::nullopt;
            std::string line;
            line.swap(pending_);
            return line;
        }
        pending_.append(buf, static_cast<size_t>(n));
    }
}

std::optional<int> ChildProcess::wait(Clock::time_point deadline)
{
    while (!reaped_) {
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            // A death by signal maps to 128 plus the signal number, e.g. 137 for SIGKILL.
            exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        // Any other waitpid error ends the wait with exit_code_ left at -1.
        if (r < 0 && errno != EINTR) {
            reaped_ = true;
            break;
        }
        if (Clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(REAP_PAUSE);
    }
    return exit_code_;
}

void ChildProcess::stop()
{
    // A process that never started or is already reaped is left alone, so stop can run again in
    // the destructor.
    if (pid_ <= 0 || reaped_)
        return;
    kill(pid_, SIGTERM);
    if (!wait(Clock::now() + STOP_GRACE)) {
        kill(pid_, SIGKILL);
        wait(Clock::now() + STOP_GRACE);
    }
}

std::string ChildProcess::error_output() const
{
    std::ifstream in(stderr_path_);
    std::stringstream text;
    text << in.rdbuf();
    std::string all = text.str();
    // Only the last 8192 bytes are kept.
    return all.size() > MAX_ERROR_SHOWN ? all.substr(all.size() - MAX_ERROR_SHOWN) : all;
}

int run_command(const std::vector<std::string> &argv, std::chrono::milliseconds timeout)
{
    std::unique_ptr<ChildProcess> child = ChildProcess::start(argv);
    if (!child)
        return -1;
    const Clock::time_point deadline = Clock::now() + timeout;
    // Output is drained so the child never blocks on a full pipe, then its exit is awaited on the
    // same deadline.
    while (child->read_line(deadline)) {
    }
    const std::optional<int> code = child->wait(deadline);
    return code ? *code : -1;
}

} // namespace interop
