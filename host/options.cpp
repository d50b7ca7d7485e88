/*
 * Turns the host's argv into a HostOptions plus an action (run, help, check or bad), and builds
 * the usage text. parse_options reads the arguments as option and value pairs into a local copy.
 * Numbers go through parse_number or parse_port, and text values are length-checked and stored as
 * given. After the loop the TLS pair is checked. The caller's HostOptions is written only on HELP,
 * CHECK or RUN, so a BAD result leaves it untouched.
 */
#include "host/options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// A whole decimal number within [low, high]; nothing else in the text.
bool parse_number(const char *text, unsigned long long low, unsigned long long high, unsigned long long &out)
{
    // A leading digit is required because strtoull would otherwise accept leading spaces and a
    // sign, and "-1" would wrap to a huge value; an empty string fails here too.
    if (text == nullptr || *text < '0' || *text > '9')
        return false;
    // strtoull sets ERANGE on overflow but leaves errno alone on success, so it is cleared first.
    errno = 0;
    char *end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // end must reach the terminator, so "80x" fails; "70000" with high 65535 fails the range test.
    if (errno != 0 || *end != '\0' || value < low || value > high)
        return false;
    out = value;
    return true;
}

// The upper bound of 65535 makes the narrowing cast below lossless; low is 0 where 0 picks a free
// port and 1 for --check.
bool parse_port(const char *text, uint16_t low, uint16_t &out)
{
    unsigned long long value = 0;
    if (!parse_number(text, low, 65535, value))
        return false;
    out = static_cast<uint16_t>(value);
    return true;
}

} // namespace

OptionsAction parse_options(int argc, const char *const *argv, HostOptions &out, std::string &error)
{
    HostOptions options;
    bool check = false;
    // Every option but --help takes one value, so i advances past it; --help returns HELP where it
    // is met, before any later argument is examined.
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            out = options;
            return OptionsAction::HELP;
        }
        const bool known = name == "--port" || name == "--ice-port" || name == "--advertise" ||
                           name == "--ice-server" || name == "--seed" || name == "--tls-cert" || name == "--tls-key" ||
                           name == "--check";
        if (!known) {
            error = "unknown option '" + name + "' (see --help)";
            return OptionsAction::BAD;
        }
        // A known option in last place has no value, so "--port" alone is BAD rather than reading
        // past argv.
        if (i + 1 >= argc) {
            error = "option " + name + " needs a value";
            return OptionsAction::BAD;
        }
        const char *value = argv[++i];
        bool ok = true;
        if (name == "--port") {
            ok = parse_port(value, 0, options.ws_port);
        } else if (name == "--ice-port") {
            ok = parse_port(value, 0, options.ice_port);
        } else if (name == "--check") {
            ok = parse_port(value, 1, options.check_port);
            // A repeated option keeps its last value; check stays set once --check appears.
            check = true;
        } else if (name == "--seed") {
            unsigned long long seed = 0;
            ok = parse_number(value, 0, UINT32_MAX, seed);
            // seed_given tells a seed of 0 from no seed at all; on a failed parse the 0 left in
            // seed is discarded by the BAD return below.
            options.seed = static_cast<uint32_t>(seed);
            options.seed_given = ok;
        } else {
            // Only --advertise may be empty: --ice-server "" fails, while --advertise "" clears
            // the list. The text is stored even on failure, but failure returns before out is
            // written.
            ok = std::strlen(value) <= MAX_OPTION_TEXT && (name == "--advertise" || value[0] != '\0');
            std::string &text = name == "--advertise"    ? options.advertise
                                : name == "--ice-server" ? options.ice_server
                                : name == "--tls-cert"   ? options.tls_cert
                                                         : options.tls_key;
            text = value;
        }
        if (!ok) {
            // A text value may carry TURN credentials: name the option, never echo the text.
            const bool numeric = name == "--port" || name == "--ice-port" || name == "--check" || name == "--seed";
            error = numeric ? "bad value '" + std::string(value) + "' for " + name + " (see --help)"
                            : "bad value for " + name + ": empty or longer than 255 characters";
            return OptionsAction::BAD;
        }
    }
    // Comparing the two emptiness flags catches a certificate without a key and a key without a
    // certificate.
    if (options.tls_cert.empty() != options.tls_key.empty()) {
        error = "--tls-cert and --tls-key go together";
        return OptionsAction::BAD;
    }
    out = options;
    // CHECK outranks RUN whenever --check appeared, whatever other options came with it.
    return check ? OptionsAction::CHECK : OptionsAction::RUN;
}

std::string options_help(const char *program)
{
    std::string text = "usage: ";
    text += program;
    text += " [options]\n"
            "Runs one Zarvolt match that clients join over WebRTC.\n"
            "\n"
            "  --port N             TCP port of the signaling WebSocket (default 8443; 0 picks a free port)\n"
            "  --ice-port N         UDP port of every peer connection (default 8443; 0 picks a free port)\n"
            "  --advertise \"A, B\"   extra addresses to announce as candidates (default none)\n"
            "  --ice-server URL     one STUN or TURN server, stun:HOST:PORT or turn:USER:PASS@HOST:PORT\n"
            "                       (default none)\n"
            "  --seed N             world seed, 0 to 4294967295 (default from the clock)\n"
            "  --tls-cert FILE      certificate chain (PEM) to serve wss:// (default none: ws://)\n"
            "  --tls-key FILE       private key (PEM) of that certificate (default none)\n"
            "  --check PORT         probe a plain ws:// host on this machine: exit 0 when it answers, 1 when not\n"
            "  --help               this text\n"
            "\n"
            "Prints \"listening on ws://HOST:PORT/ws\" once it listens; SIGINT or SIGTERM stops it.\n";
    return text;
}
