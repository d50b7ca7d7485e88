// The echo host and probe client as separate processes: the probe connects over
// loopback, all its reliable messages come back, and it reports its figures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

constexpr auto PROCESS_WAIT = std::chrono::seconds(60);

// A child process with its standard output on a pipe; killed by pid if still running.
class Child {
public:
    explicit Child(std::vector<std::string> args)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out_ = fds[0];
    }
    ~Child()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            close(out_);
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool started() const { return pid_ > 0; }

    // The next line of output, or nothing when the deadline passes or the pipe ends.
    std::optional<std::string> read_line(std::chrono::steady_clock::duration limit = PROCESS_WAIT)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const size_t lf = buffer_.find('\n');
            if (lf != std::string::npos) {
                std::string line = buffer_.substr(0, lf);
                buffer_.erase(0, lf + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char chunk[4096];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0)
                return std::nullopt;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    // Waits for the exit (after sig, when given); the exit status, or nothing on time-out.
    std::optional<int> wait_exit(int sig = 0)
    {
        if (pid_ <= 0)
            return std::nullopt;
        if (sig)
            kill(pid_, sig);
        const auto deadline = std::chrono::steady_clock::now() + PROCESS_WAIT;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline)
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

TEST(FixturePrograms, ProbeGetsEveryReliableEchoFromTheEchoHost)
{
    Child host({NET_ECHO_HOST_PATH, "--port", "0"});
    ASSERT_TRUE(host.started());
    const std::optional<std::string> listening = host.read_line();
    ASSERT_TRUE(listening.has_value());
    ASSERT_EQ(listening->rfind("listening ", 0), 0u) << *listening;
    const std::string port = listening->substr(10);

    Child probe({NET_PROBE_CLIENT_PATH, "--url", "ws://127.0.0.1:" + port + "/", "--count", "50", "--timeout", "30"});
    ASSERT_TRUE(probe.started());
    const std::optional<std::string> report = probe.read_line();
    const std::optional<int> probe_exit = probe.wait_exit();
    ASSERT_TRUE(report.has_value());
    std::printf("%s\n", report->c_str()); // the figures, for the log
    EXPECT_NE(report->find("\"result\":\"ok\""), std::string::npos) << *report;
    EXPECT_EQ(probe_exit, std::optional<int>(0));
    EXPECT_EQ(host.wait_exit(SIGTERM), std::optional<int>(0)) << "the echo host stops cleanly";
}

TEST(FixturePrograms, ProbeFailsWhenNobodyAnswers)
{
    Child host({NET_ECHO_HOST_PATH, "--port", "0"});
    ASSERT_TRUE(host.started());
    const std::optional<std::string> listening = host.read_line();
    ASSERT_TRUE(listening.has_value());
    const std::string port = listening->substr(10);
    ASSERT_EQ(host.wait_exit(SIGTERM), std::optional<int>(0));

    Child probe({NET_PROBE_CLIENT_PATH, "--url", "ws://127.0.0.1:" + port + "/", "--count", "5", "--timeout", "10"});
    ASSERT_TRUE(probe.started());
    const std::optional<std::string> report = probe.read_line();
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->find("\"result\":\"ok\""), std::string::npos) << *report;
    EXPECT_EQ(probe.wait_exit(), std::optional<int>(1));
}

} // namespace
