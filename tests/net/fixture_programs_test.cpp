// The echo host and probe client as separate processes: the probe connects over
// loopback, all its reliable messages come back, and it reports its figures.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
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
    pid_t pid() const { return pid_; }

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

// A WebSocket that completes its handshake on 127.0.0.1 and then says nothing.
class IdleSocket {
public:
    explicit IdleSocket(int port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0)
            return;
        const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                    "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                    "Sec-WebSocket-Version: 13\r\n\r\n";
        if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
            return;
        while (received_.find("\r\n\r\n") == std::string::npos)
            if (!read_some(PROCESS_WAIT))
                return;
        upgraded_ = received_.rfind("HTTP/1.1 101", 0) == 0;
        received_.erase(0, received_.find("\r\n\r\n") + 4);
    }
    ~IdleSocket()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    IdleSocket(const IdleSocket &) = delete;
    IdleSocket &operator=(const IdleSocket &) = delete;

    bool upgraded() const { return upgraded_; }
    // Everything the host sent after the handshake once it closed the connection, or
    // nothing when it still holds it open at the deadline.
    std::optional<std::string> until_closed(std::chrono::steady_clock::time_point deadline)
    {
        for (;;) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero())
                return std::nullopt;
            if (!read_some(left))
                return received_;
        }
    }

private:
    // False once the connection has ended (or failed); true after a read or a quiet wait.
    bool read_some(std::chrono::steady_clock::duration limit)
    {
        pollfd p{fd_, POLLIN, 0};
        const int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count());
        if (poll(&p, 1, std::max(ms, 1)) <= 0)
            return poll_timed_out_ = true;
        char chunk[512];
        const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        received_.append(chunk, static_cast<size_t>(n));
        return true;
    }

    int fd_ = -1;
    bool upgraded_ = false;
    bool poll_timed_out_ = false;
    std::string received_;
};

long resident_kib(pid_t pid)
{
    FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f)
        return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmRSS:", 6) == 0)
            kib = std::strtol(line + 6, nullptr, 10);
    std::fclose(f);
    return kib;
}

// Sockets that hold every slot and never negotiate lock players out only until their
// deadline: the host then closes them and a real client gets in.
TEST(FixturePrograms, IdleSignalingSocketsLoseTheirSlots)
{
    // The host's own deadline: a shorter one would also cut off the probe's negotiation on
    // a slow build or a busy machine.
    Child host({NET_ECHO_HOST_PATH, "--port", "0"});
    ASSERT_TRUE(host.started());
    const std::optional<std::string> listening = host.read_line();
    ASSERT_TRUE(listening.has_value());
    const int port = std::atoi(listening->substr(10).c_str());
    const long rss_before = resident_kib(host.pid());

    std::vector<std::unique_ptr<IdleSocket>> idle;
    for (int i = 0; i < 64; ++i) {
        idle.push_back(std::make_unique<IdleSocket>(port));
        ASSERT_TRUE(idle.back()->upgraded()) << "socket " << i;
    }
    const auto start = std::chrono::steady_clock::now();
    IdleSocket newcomer(port);
    const std::optional<std::string> refused = newcomer.until_closed(start + PROCESS_WAIT);
    ASSERT_TRUE(refused.has_value());
    EXPECT_NE(refused->find("full\n"), std::string::npos) << "all 64 slots are held";

    double longest_ms = 0;
    for (auto &socket : idle) {
        ASSERT_TRUE(socket->until_closed(start + PROCESS_WAIT).has_value()) << "an idle socket kept its slot";
        longest_ms = std::max(
            longest_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    const long rss_after = resident_kib(host.pid());
    std::printf("{\"idle_sockets\":64,\"all_closed_after_ms\":%.0f,\"host_rss_kib\":{\"before\":%ld,\"after\":%ld}}\n",
                longest_ms, rss_before, rss_after);

    Child probe({NET_PROBE_CLIENT_PATH, "--url", "ws://127.0.0.1:" + std::to_string(port) + "/", "--count", "5",
                 "--timeout", "30"});
    const std::optional<std::string> report = probe.read_line();
    ASSERT_TRUE(report.has_value());
    EXPECT_NE(report->find("\"result\":\"ok\""), std::string::npos) << *report;
    EXPECT_EQ(probe.wait_exit(), std::optional<int>(0));
    EXPECT_EQ(host.wait_exit(SIGTERM), std::optional<int>(0));
}

// A client killed without a word (no close of any kind) must free its slot soon, or a
// player rejoining a full host is told "full" meanwhile: the host learns it from the
// transport's dead-peer detection and hands out the close.
TEST(FixturePrograms, KilledClientsSlotIsFreedSoon)
{
    constexpr double FREED_WITHIN_MS = 11000;
    Child host({NET_ECHO_HOST_PATH, "--port", "0", "--events", "1"});
    ASSERT_TRUE(host.started());
    const std::optional<std::string> listening = host.read_line();
    ASSERT_TRUE(listening.has_value());
    const std::string url = "ws://127.0.0.1:" + listening->substr(10) + "/";

    Child probe({NET_PROBE_CLIENT_PATH, "--url", url, "--count", "1000000", "--timeout", "60"});
    ASSERT_TRUE(probe.started());
    ASSERT_EQ(host.read_line(), std::optional<std::string>("open 0"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // echoes flowing both ways
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_EQ(probe.wait_exit(SIGKILL), std::optional<int>(128 + SIGKILL));
    const std::optional<std::string> closed = host.read_line();
    const double freed_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - killed).count();
    std::printf("{\"killed_client_slot_freed_ms\":%.0f}\n", freed_ms);
    ASSERT_EQ(closed, std::optional<std::string>("closed 0"));
    EXPECT_LT(freed_ms, FREED_WITHIN_MS);

    // The freed slot takes the next player.
    Child next({NET_PROBE_CLIENT_PATH, "--url", url, "--count", "5", "--timeout", "30"});
    EXPECT_EQ(host.read_line(), std::optional<std::string>("open 0"));
    EXPECT_EQ(next.wait_exit(), std::optional<int>(0));
    EXPECT_EQ(host.wait_exit(SIGTERM), std::optional<int>(0));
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
