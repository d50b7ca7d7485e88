// The zarvolt-host program from its command line: help, bad options, a free port picked
// and named, the health check against a running host and a closed port, a clean stop on
// SIGTERM in the middle of a match that frees the port, and wss:// with a certificate.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "tests/host/bot_lines.h"
#include "support/child_lines.h"

namespace host_test {
namespace {

// One bound for every wait on a child program: the host's start, a run to its exit, the bot's
// snapshots and each stop.
constexpr auto WAIT = std::chrono::seconds(60);

using test_support::ErrorOutput;

// The host's path goes in front as argv[0]. `errors` chooses whether the child's standard error
// passes through or is merged into the collected lines; run merges it so that usage messages are
// counted as lines.
std::unique_ptr<ChildLines> host_program(std::vector<std::string> args, ErrorOutput errors = ErrorOutput::inherit)
{
    args.insert(args.begin(), ZARVOLT_HOST_PATH);
    return std::make_unique<ChildLines>(args, errors);
}

// Runs the program to its end: its exit code and every line it wrote.
std::pair<std::optional<int>, std::vector<std::string>> run(std::vector<std::string> args)
{
    auto child = host_program(std::move(args), ErrorOutput::merge);
    // Stop is given 0 in place of a signal, since these runs end by themselves; WAIT bounds how
    // long that may take.
    const std::optional<int> code = child->stop(0, Clock::now() + WAIT);
    return {code, child->lines()};
}

// The port named by the host's "listening on" line, once it comes; 0 otherwise.
uint16_t listening_port(ChildLines &host, const char *scheme = "ws")
{
    uint16_t port = 0;
    // The predicate rescans every line on each pump; `port ? port : ...` keeps the first port
    // found so that a later line cannot replace it. If no line names a port before WAIT, port
    // stays 0 and the callers' assertions catch it.
    pump_until({&host}, Clock::now() + WAIT, [&] {
        for (const std::string &line : host.lines())
            port = port ? port : listening_port_of(line, scheme);
        return port != 0;
    });
    return port;
}

// A TCP socket bound to `port` on every address, or -1: whether the port is free.
int bind_tcp(uint16_t port)
{
    // SO_REUSEADDR lets the bind succeed while old connections on the port linger in TIME_WAIT, so
    // after the host stops this tests whether a socket still holds the port, not whether closed
    // connections remain. The socket never listens, which the refused check relies on.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// After binding port 0, getsockname reports the port the system chose.
uint16_t bound_port(int fd)
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    return ntohs(addr.sin_port);
}

TEST(HostCommandLine, HelpListsEveryOptionAndExitsZero)
{
    const auto [code, lines] = run({"--help"});
    EXPECT_EQ(code, std::optional<int>(0));
    // Joining the lines lets an option appear anywhere in the help text; a miss is reported with
    // the option's name.
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    for (const char *option : {"--port", "--ice-port", "--advertise", "--ice-server", "--seed", "--tls-cert",
                               "--tls-key", "--check", "--help"})
        EXPECT_NE(text.find(option), std::string::npos) << option;
}

TEST(HostCommandLine, BadOptionsPrintOneLineAndExitTwo)
{
    // An unknown option, --port with no value, a port above 65535, a non-numeric seed, a check of
    // port 0, and a certificate without a key: each must exit 2 with exactly one line.
    const std::vector<std::vector<std::string>> cases = {{"--bogus"},     {"--port"},       {"--port", "65536"},
                                                         {"--seed", "x"}, {"--check", "0"}, {"--tls-cert", "c.pem"}};
    for (const std::vector<std::string> &args : cases) {
        const auto [code, lines] = run(args);
        EXPECT_EQ(code, std::optional<int>(2)) << args[0];
        ASSERT_EQ(lines.size(), 1u) << args[0];
        // rfind with position 0 only matches at the start, so this checks the line begins with the
        // program's prefix.
        EXPECT_EQ(lines[0].rfind("zarvolt-host: ", 0), 0u) << lines[0];
    }
}

TEST(HostCommandLine, PortZeroNamesTheRealPortAndTheCheckFindsIt)
{
    // Port 0 for both ports lets the system pick free ones, so the host has to name the real port
    // in its listening line.
    auto host = host_program({"--port", "0", "--ice-port", "0"});
    const uint16_t port = listening_port(*host);
    ASSERT_NE(port, 0);
    EXPECT_EQ(run({"--check", std::to_string(port)}).first, std::optional<int>(0));

    // A port that is bound but does not listen refuses the check's connection.
    const int fd = bind_tcp(0);
    ASSERT_GE(fd, 0);
    // The check exits 1 when the connection is refused, against 0 for the running host.
    EXPECT_EQ(run({"--check", std::to_string(bound_port(fd))}).first, std::optional<int>(1));
    close(fd);
    EXPECT_EQ(host->stop(SIGINT, Clock::now() + WAIT), std::optional<int>(0));
}

TEST(HostCommandLine, SigtermMidMatchStopsCleanlyAndFreesThePort)
{
    auto host = host_program({"--port", "0", "--ice-port", "0", "--seed", "5"});
    const uint16_t port = listening_port(*host);
    ASSERT_NE(port, 0);
    auto bot = std::make_unique<ChildLines>(std::vector<std::string>{
        HOST_TEST_BOT_PATH, "--url", "ws://127.0.0.1:" + std::to_string(port) + "/ws", "--move", "100,20"});
    // Thirty snapshots show that the match is running before SIGTERM arrives in the middle of it.
    ASSERT_TRUE(pump_until({bot.get()}, Clock::now() + WAIT, [&] { return snaps_of(*bot).size() >= 30; }));

    EXPECT_EQ(host->stop(SIGTERM, Clock::now() + WAIT), std::optional<int>(0));
    // A bind to the same port succeeds only once nothing holds it, so this shows the stopped host
    // released its listener.
    const int fd = bind_tcp(port);
    EXPECT_GE(fd, 0) << "port " << port << " is still taken";
    if (fd >= 0)
        close(fd);
    EXPECT_EQ(run({"--check", std::to_string(port)}).first, std::optional<int>(1));
    bot->stop(SIGTERM, Clock::now() + WAIT);
}

TEST(HostCommandLine, CertificateAndKeyServeWss)
{
    if (std::system("command -v openssl >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "openssl is needed to make a test certificate";
    // mkdtemp rewrites the XXXXXX in place, so the array then holds the created directory's name.
    char dir_template[] = "/tmp/zarvolt-host-tls-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::filesystem::path dir = dir_template;
    const std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
    const std::string make = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                             "-subj /CN=localhost -addext subjectAltName=DNS:localhost -keyout " +
                             key + " -out " + cert + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);

    auto host = host_program({"--port", "0", "--ice-port", "0", "--tls-cert", cert, "--tls-key", key});
    const uint16_t port = listening_port(*host, "wss");
    ASSERT_NE(port, 0);
    // The bot trusts the test certificate as its one authority.
    setenv("SSL_CERT_FILE", cert.c_str(), 1);
    auto bot = std::make_unique<ChildLines>(std::vector<std::string>{
        HOST_TEST_BOT_PATH, "--url", "wss://localhost:" + std::to_string(port) + "/ws", "--name", "secure"});
    unsetenv("SSL_CERT_FILE");
    // A "closed" line also ends the wait, so a failed handshake fails the test at once instead of
    // after WAIT.
    pump_until({bot.get()}, Clock::now() + WAIT, [&] {
        const std::vector<std::string> &lines = bot->lines();
        return welcome_of(*bot).has_value() || std::find(lines.begin(), lines.end(), "closed") != lines.end();
    });
    EXPECT_TRUE(welcome_of(*bot).has_value());
    bot->stop(SIGTERM, Clock::now() + WAIT);
    EXPECT_EQ(host->stop(SIGTERM, Clock::now() + WAIT), std::optional<int>(0));

    // An unreadable certificate exits 1, unlike the usage errors above, which exit 2.
    const auto [code, lines] = run({"--port", "0", "--tls-cert", (dir / "missing.pem").string(), "--tls-key", key});
    EXPECT_EQ(code, std::optional<int>(1)) << "an unreadable certificate stops the start";
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace host_test
