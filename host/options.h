#pragma once
// The host program's command line: what it reads, its defaults and its help text.
#include <cstdint>
#include <string>

constexpr uint16_t DEFAULT_WS_PORT = 8443;
constexpr uint16_t DEFAULT_ICE_PORT = 8443; // UDP, beside the signaling server's TCP port
constexpr size_t MAX_OPTION_TEXT = 255;     // the transport keeps this much of a list or URL

struct HostOptions {
    uint16_t ws_port = DEFAULT_WS_PORT; // 0 picks a free port
    uint16_t ice_port = DEFAULT_ICE_PORT;
    std::string advertise;  // extra candidate addresses, "ADDR, ADDR"
    std::string ice_server; // one STUN or TURN URL
    std::string tls_cert;   // PEM files; both or neither
    std::string tls_key;
    bool seed_given = false;
    uint32_t seed = 0;
    uint16_t check_port = 0; // with --check: probe this port and exit
};

enum class OptionsAction {
    RUN,   // start a host
    HELP,  // print the help and exit 0
    CHECK, // probe check_port and exit with the result
    BAD,   // print the error line and exit 2
};

// Reads argv[1..]. On BAD, `error` holds one line (without LF) naming the fault.
OptionsAction parse_options(int argc, const char *const *argv, HostOptions &out, std::string &error);

// Every option with its default.
std::string options_help(const char *program);
