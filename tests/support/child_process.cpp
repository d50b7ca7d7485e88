/*
 * Starts a child with posix_spawn and connects its standard input and output through close-on-exec
 * pipes, sending standard error to the test's, a temporary file, /dev/null or the output pipe.
 * read_line and read_available share pending_, the bytes read but not yet returned as lines, so
 * both can be mixed on one child. wait reaps by polling waitpid without blocking and caches the
 * exit code, and signal and stop rely on that cache to leave a reaped pid alone. The destructor
 * stops the child before it closes the descriptors and removes the stderr file.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

// Passed to posix_spawn so the child gets the test's environment.
extern char **environ;

namespace test_support {

namespace {

constexpr auto REAP_PAUSE = std::chrono::milliseconds(10); // between exit checks
constexpr auto KILL_WAIT = std::chrono::seconds(5);        // for the reap after SIGKILL
constexpr size_t MAX_ERROR_SHOWN = 8192;                   // bytes of stderr shown on failure

// Clamped to 0..1000 ms so poll wakes at least once a second and the caller's loop rechecks the
// deadline; 2500 ms left gives 1000, a passed deadline gives 0.
int poll_timeout_ms(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left > 1000 ? 1000 : left);
}

void close_fd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string> &argv, ErrorOutput errors, Output output)
{
    if (argv.empty())
        return;
    int err_fd = -1;
    if (errors == ErrorOutput::capture) {
        // mkostemp fills in the X's in place, so the array then holds the real name that is kept
        // for error_output and unlink.
        char stderr_template[] = "/tmp/child-stderr-XXXXXX";
        err_fd = mkostemp(stderr_template, O_CLOEXEC);
        if (err_fd < 0)
            return;
        stderr_path_ = stderr_template;
    }
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    // If either pipe fails, pid_ stays -1 and started() is false.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        close_fd(in[0]);
        close_fd(in[1]);
        close_fd(err_fd);
        return;
    }
    std::vector<char *> args;
    // posix_spawn takes non-const pointers; argv's strings outlive the call.
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A dup2 file action leaves the new descriptor without close-on-exec, so the child's 0, 1 and
    // 2 survive exec while every original pipe end closes.
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    if (output == Output::discard)
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (err_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
    else if (errors == ErrorOutput::discard)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    else if (errors == ErrorOutput::merge)
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    // posix_spawn (not posix_spawnp) does no PATH search, so argv[0] must be a path; on failure
    // pid_ stays -1 but the parent's pipe ends below are still kept and closed by the destructor.
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0)
        pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    close_fd(in[0]);
    // Without closing the parent's copy of the write end, reads would never see end of output
    // after the child exits.
    close_fd(out[1]);
    close_fd(err_fd);
    in_fd_ = in[1];
    out_fd_ = out[0];
}

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string> &argv, ErrorOutput errors,
                                                  Output output)
{
    auto child = std::make_unique<ChildProcess>(argv, errors, output);
    // A child that failed to start is destroyed here.
    return child->started() ? std::move(child) : nullptr;
}

ChildProcess::~ChildProcess()
{
    stop();
    close_fd(in_fd_);
    close_fd(out_fd_);
    if (!stderr_path_.empty())
        unlink(stderr_path_.c_str());
}

void ChildProcess::write_line(const std::string &line)
{
    // Loops over partial writes and retries on EINTR; any other error or a zero write drops the
    // rest of the line silently.
    const std::string text = line + "\n";
    const char *p = text.data();
    size_t left = text.size();
    while (left > 0 && in_fd_ >= 0) {
        const ssize_t n = ::write(in_fd_, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

void ChildProcess::close_input()
{
    close_fd(in_fd_);
}

// A line already in pending_ is returned before any read; at end of output a last piece without LF
// comes back as one final line, then nothing.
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
        // A poll error other than EINTR ends this call but leaves the descriptor open.
        if (ready < 0 && errno != EINTR)
            return std::nullopt;
        // Timeout or interruption: go round, and the deadline check above ends the wait.
        if (ready <= 0)
            continue;
        char buf[4096];
        const ssize_t n = read(out_fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close_fd(out_fd_);
            if (pending_.empty())
                return std::nullopt;
            std::string line;
            line.swap(pending_);
            return line;
        }
        pending_.append(buf, static_cast<size_t>(n));
    }
}

// Reads until poll reports nothing more right now (true, pipe still open) or until end of output
// or a read error closes the descriptor (false).
bool ChildProcess::read_available()
{
    while (out_fd_ >= 0) {
        pollfd p{out_fd_, POLLIN, 0};
        const int ready = poll(&p, 1, 0);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return ready == 0;
        char buf[16384];
        const ssize_t n = read(out_fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            close_fd(out_fd_);
        else
            pending_.append(buf, static_cast<size_t>(n));
    }
    return false;
}

// Once reaped, the cached code is returned without another waitpid, which could otherwise touch a
// reused pid; a passed deadline still gets one check.
std::optional<int> ChildProcess::wait(Clock::time_point deadline)
{
    if (pid_ <= 0)
        return std::nullopt;
    while (!reaped_) {
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            // A child ended by SIGTERM (15) gives 143.
            exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        // A waitpid error such as ECHILD counts as reaped, leaving exit_code_ at -1.
        if (r < 0 && errno != EINTR) {
            reaped_ = true;
            break;
        }
        if (Clock::now() >= deadline)
            return std::nullopt;
        // A child's exit has no descriptor to wait on here; look again shortly.
        std::this_thread::sleep_for(REAP_PAUSE);
    }
    return exit_code_;
}

void ChildProcess::signal(int sig)
{
    if (pid_ > 0 && !reaped_)
        kill(pid_, sig);
}

void ChildProcess::stop(Clock::duration grace)
{
    // Closing input first lets a child that reads standard input see its end and exit on its own.
    close_input();
    if (pid_ <= 0 || reaped_)
        return;
    kill(pid_, SIGTERM);
    // The duration overload turns grace into a deadline from now.
    if (!wait(grace)) {
        kill(pid_, SIGKILL);
        wait(KILL_WAIT);
    }
}

std::string ChildProcess::error_output() const
{
    if (stderr_path_.empty())
        return {};
    std::ifstream in(stderr_path_);
    std::stringstream text;
    text << in.rdbuf();
    std::string all = text.str();
    // Keeps the tail: a 10000-byte file yields its last 8192 bytes.
    return all.size() > MAX_ERROR_SHOWN ? all.substr(all.size() - MAX_ERROR_SHOWN) : all;
}

// Standard output is left on the pipe and read to its end, each line dropped, so a chatty command
// cannot block on a full pipe.
int run_command(const std::vector<std::string> &argv, Clock::duration timeout)
{
    ChildProcess child(argv);
    if (!child.started())
        return -1;
    child.close_input();
    const Clock::time_point deadline = Clock::now() + timeout;
    while (child.read_line(deadline)) {
    }
    const std::optional<int> code = child.wait(deadline);
    // On timeout this returns -1 and the destructor then stops the child with SIGTERM, then
    // SIGKILL.
    return code ? *code : -1;
}

} // namespace test_support
