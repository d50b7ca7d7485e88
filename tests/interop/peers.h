// The programs an interop check pairs: independent peers (aiortc, headless Chromium)
// and our own fixture programs (the net echo host and probe client), each speaking
// the game's signaling protocol. Clients print one JSON line with their figures.
#pragma once

#include "support/child_process.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace interop {

using test_support::ChildProcess;
using test_support::Clock;
using test_support::ErrorOutput;

enum class HostKind {
    Aiortc,
    Ours
};
enum class ClientKind {
    Aiortc,
    Chromium,
    Ours
};

const char *name_of(HostKind kind);
const char *name_of(ClientKind kind);

// Empty when the program can run here, else why not (a missing package or target).
std::string unavailable(HostKind kind);
std::string unavailable(ClientKind kind);

struct RunningHost {
    std::unique_ptr<ChildProcess> process;
    std::string url; // ws://127.0.0.1:PORT/
};

// Starts a host on a free port and waits (bounded) for it to say where it listens;
// extra arguments go to our echo host only.
std::optional<RunningHost> start_host(HostKind kind, std::string &error, const std::vector<std::string> &extra = {});

struct ClientOptions {
    int count = 50;         // messages per channel
    int size = 64;          // bytes per message
    double timeout_s = 30;  // the client's own bound on the whole run
    bool burst = false;     // everything at once (aiortc, Chromium; our probe goes round by round)
    bool text = false;      // text messages as well on "reliable" (aiortc and Chromium)
    bool late_fast = false; // aiortc: first reliable message before "fast" is even opened
};

std::vector<std::string> client_command(ClientKind kind, const std::string &url, const ClientOptions &options);

struct ClientOutcome {
    std::optional<int> exit_code; // nothing: stopped at the deadline
    std::string report;           // the JSON line, empty when none came
    std::string error_output;
};

// Runs a client to its end, bounded by its own timeout plus a margin.
ClientOutcome run_client(ClientKind kind, const std::string &url, const ClientOptions &options);

// A value out of a client's one-line JSON report by its key path, e.g. {"fast", "received"}.
std::optional<double> json_number(std::string_view json, std::initializer_list<std::string_view> path);
std::optional<std::string> json_text(std::string_view json, std::initializer_list<std::string_view> path);
std::optional<bool> json_bool(std::string_view json, std::initializer_list<std::string_view> path);

} // namespace interop
