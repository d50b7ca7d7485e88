#include "peers.h"

#include <unistd.h>

#include <cstdlib>

namespace interop {

namespace {

constexpr const char *PYTHON = "/usr/bin/python3"; // Debian's, with Debian's python3-* packages
constexpr const char *CHROMIUM = "/usr/bin/chromium";
constexpr auto HOST_START_TIMEOUT = std::chrono::seconds(20); // aiortc's imports take a few seconds
constexpr auto IMPORT_CHECK_TIMEOUT = std::chrono::seconds(30);
constexpr auto CLIENT_MARGIN = std::chrono::seconds(20); // past the client's own timeout

std::string script(const char *name)
{
    return std::string(INTEROP_SOURCE_DIR) + "/" + name;
}

bool executable(const std::string &path)
{
    return !path.empty() && access(path.c_str(), X_OK) == 0;
}

std::string python_module_missing(const char *modules)
{
    if (!executable(PYTHON))
        return std::string(PYTHON) + " is missing";
    const int code = test_support::run_command({PYTHON, "-c", std::string("import ") + modules}, IMPORT_CHECK_TIMEOUT);
    return code == 0 ? std::string() : std::string("python modules missing: ") + modules;
}

// Moves past "key": in a JSON text, at any depth after `from`; npos when absent.
size_t after_key(std::string_view json, std::string_view key, size_t from)
{
    const std::string quoted = "\"" + std::string(key) + "\"";
    size_t at = json.find(quoted, from);
    if (at == std::string_view::npos)
        return at;
    at += quoted.size();
    while (at < json.size() && (json[at] == ' ' || json[at] == ':'))
        ++at;
    return at;
}

size_t value_at(std::string_view json, std::initializer_list<std::string_view> path)
{
    size_t at = 0;
    for (std::string_view key : path) {
        at = after_key(json, key, at);
        if (at == std::string_view::npos)
            return at;
    }
    return at;
}

} // namespace

const char *name_of(HostKind kind)
{
    return kind == HostKind::Aiortc ? "aiortc" : "ours";
}

const char *name_of(ClientKind kind)
{
    switch (kind) {
    case ClientKind::Aiortc:
        return "aiortc";
    case ClientKind::Chromium:
        return "chromium";
    case ClientKind::Ours:
        return "ours";
    }
    return "?";
}

std::string unavailable(HostKind kind)
{
    if (kind == HostKind::Ours)
        return executable(NET_ECHO_HOST_PATH) ? "" : "the net echo host fixture is not built";
    return python_module_missing("aiortc, websockets");
}

std::string unavailable(ClientKind kind)
{
    switch (kind) {
    case ClientKind::Ours:
        return executable(NET_PROBE_CLIENT_PATH) ? "" : "the net probe client fixture is not built";
    case ClientKind::Chromium:
        return executable(CHROMIUM) ? python_module_missing("http.server") : "chromium is not installed";
    case ClientKind::Aiortc:
        return python_module_missing("aiortc, websockets");
    }
    return "unknown client";
}

std::optional<RunningHost> start_host(HostKind kind, std::string &error, const std::vector<std::string> &extra)
{
    std::vector<std::string> argv;
    if (kind == HostKind::Aiortc) {
        argv = {PYTHON, script("aiortc_peer.py"), "host", "--port", "0"};
    } else {
        argv = {NET_ECHO_HOST_PATH, "--port", "0"};
        argv.insert(argv.end(), extra.begin(), extra.end());
    }
    RunningHost host;
    host.process = ChildProcess::start(argv, ErrorOutput::capture);
    if (!host.process) {
        error = "cannot start " + argv[0];
        return std::nullopt;
    }
    host.process->close_input();
    const Clock::time_point deadline = Clock::now() + HOST_START_TIMEOUT;
    while (std::optional<std::string> line = host.process->read_line(deadline)) {
        if (line->rfind("listening ", 0) == 0) {
            host.url = "ws://127.0.0.1:" + line->substr(10) + "/";
            return host;
        }
    }
    error = std::string(name_of(kind)) + " host did not start listening; its errors:\n" + host.process->error_output();
    return std::nullopt;
}

std::vector<std::string> client_command(ClientKind kind, const std::string &url, const ClientOptions &o)
{
    const std::string count = std::to_string(o.count), size = std::to_string(o.size),
                      timeout = std::to_string(o.timeout_s);
    switch (kind) {
    case ClientKind::Aiortc: {
        std::vector<std::string> argv = {
            PYTHON, script("aiortc_peer.py"), "client", "--url", url, "--count", count, "--size", size, "--timeout",
            timeout};
        if (o.burst)
            argv.push_back("--burst");
        if (o.text)
            argv.push_back("--text");
        if (o.late_fast)
            argv.push_back("--late-fast");
        return argv;
    }
    case ClientKind::Chromium: {
        std::vector<std::string> argv = {
            PYTHON, script("chromium_client.py"), "--url", url, "--count", count, "--size", size, "--timeout", timeout};
        if (o.burst)
            argv.push_back("--burst");
        return argv;
    }
    case ClientKind::Ours:
        return {NET_PROBE_CLIENT_PATH, "--url", url, "--count", count, "--size", size, "--timeout", timeout};
    }
    return {};
}

ClientOutcome run_client(ClientKind kind, const std::string &url, const ClientOptions &options)
{
    ClientOutcome outcome;
    std::unique_ptr<ChildProcess> client =
        ChildProcess::start(client_command(kind, url, options), ErrorOutput::capture);
    if (!client) {
        outcome.error_output = "cannot start the client";
        return outcome;
    }
    client->close_input();
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.timeout_s)) +
        CLIENT_MARGIN;
    while (std::optional<std::string> line = client->read_line(deadline))
        if (!line->empty() && line->front() == '{')
            outcome.report = *line;
    outcome.exit_code = client->wait(deadline);
    client->stop();
    outcome.error_output = client->error_output();
    return outcome;
}

std::optional<double> json_number(std::string_view json, std::initializer_list<std::string_view> path)
{
    const size_t at = value_at(json, path);
    if (at == std::string_view::npos || at >= json.size())
        return std::nullopt;
    const std::string rest(json.substr(at, 32));
    char *end = nullptr;
    const double value = std::strtod(rest.c_str(), &end);
    if (end == rest.c_str())
        return std::nullopt;
    return value;
}

std::optional<std::string> json_text(std::string_view json, std::initializer_list<std::string_view> path)
{
    const size_t at = value_at(json, path);
    if (at == std::string_view::npos || at >= json.size() || json[at] != '"')
        return std::nullopt;
    const size_t end = json.find('"', at + 1);
    if (end == std::string_view::npos)
        return std::nullopt;
    return std::string(json.substr(at + 1, end - at - 1));
}

std::optional<bool> json_bool(std::string_view json, std::initializer_list<std::string_view> path)
{
    const size_t at = value_at(json, path);
    if (at == std::string_view::npos)
        return std::nullopt;
    if (json.substr(at, 4) == "true")
        return true;
    if (json.substr(at, 5) == "false")
        return false;
    return std::nullopt;
}

} // namespace interop
