// The host's command line: every option read into its field, defaults when absent, and
// one clear line for each kind of bad input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/options.h"

namespace {

// Bundles the three results of parse_options so each test can check the action first, then the
// filled options or the error text.
struct Parsed {
    OptionsAction action;
    HostOptions options;
    std::string error;
};

// Puts the program name in front as argv[0], because parse_options takes a count and array shaped
// like main's arguments. Since args is taken by value, the insert leaves the caller's list alone.
Parsed parse(std::vector<const char *> args)
{
    args.insert(args.begin(), "zarvolt-host");
    Parsed p;
    p.action = parse_options(static_cast<int>(args.size()), args.data(), p.options, p.error);
    return p;
}

TEST(HostOptions, DefaultsWithoutArguments)
{
    const Parsed p = parse({});
    ASSERT_EQ(p.action, OptionsAction::RUN);
    EXPECT_EQ(p.options.ws_port, 8443);
    EXPECT_EQ(p.options.ice_port, 8443);
    EXPECT_FALSE(p.options.seed_given);
    EXPECT_TRUE(p.options.advertise.empty());
    EXPECT_TRUE(p.options.ice_server.empty());
    EXPECT_TRUE(p.options.tls_cert.empty());
}

TEST(HostOptions, EveryOptionLandsInItsField)
{
    // --port appears twice, 0 then 9001, to show that a later occurrence overwrites an earlier
    // one. The seed 4294967295 is the largest 32-bit unsigned value; the bad cases use 4294967296,
    // one past it.
    const Parsed p = parse({"--port", "0", "--ice-port", "50000", "--advertise", "10.0.0.2, 2001:db8::1",
                            "--ice-server", "stun:127.0.0.1:3478", "--seed", "4294967295", "--tls-cert", "c.pem",
                            "--tls-key", "k.pem", "--port", "9001"});
    ASSERT_EQ(p.action, OptionsAction::RUN) << p.error;
    EXPECT_EQ(p.options.ws_port, 9001) << "the last occurrence wins";
    EXPECT_EQ(p.options.ice_port, 50000);
    EXPECT_EQ(p.options.advertise, "10.0.0.2, 2001:db8::1");
    EXPECT_EQ(p.options.ice_server, "stun:127.0.0.1:3478");
    EXPECT_TRUE(p.options.seed_given);
    EXPECT_EQ(p.options.seed, 4294967295u);
    EXPECT_EQ(p.options.tls_cert, "c.pem");
    EXPECT_EQ(p.options.tls_key, "k.pem");
}

TEST(HostOptions, HelpAndCheckAreActions)
{
    // --help still yields HELP when it follows an otherwise valid option.
    EXPECT_EQ(parse({"--port", "1", "--help"}).action, OptionsAction::HELP);
    const Parsed check = parse({"--check", "8443"});
    EXPECT_EQ(check.action, OptionsAction::CHECK);
    EXPECT_EQ(check.options.check_port, 8443);
    // The help text must name every option and show the 8443 default.
    const std::string help = options_help("zarvolt-host");
    for (const char *option : {"--port", "--ice-port", "--advertise", "--ice-server", "--seed", "--tls-cert",
                               "--tls-key", "--check", "--help"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    EXPECT_NE(help.find("default 8443"), std::string::npos);
}

TEST(HostOptions, BadInputIsOneLineNamingTheFault)
{
    // A 256-character value that --advertise is expected to reject for its length.
    const std::string long_text(256, 'a');
    const struct {
        std::vector<const char *> args;
        // The substring the error must contain: the offending option's name, the offending value,
        // or the name of a missing partner option.
        const char *names;
    } cases[] = {
        {{"--bogus"}, "--bogus"},
        {{"--port"}, "--port"},
        {{"--port", "65536"}, "65536"},
        {{"--port", "-1"}, "-1"},
        {{"--port", "12ab"}, "12ab"},
        {{"--port", ""}, "--port"},
        {{"--ice-port", "x"}, "--ice-port"},
        {{"--seed", "4294967296"}, "--seed"},
        {{"--seed", "+5"}, "--seed"},
        {{"--check", "0"}, "--check"},
        {{"--ice-server", ""}, "--ice-server"},
        {{"--advertise", long_text.c_str()}, "--advertise"},
        {{"--tls-cert", "c.pem"}, "--tls-key"},
        {{"--tls-key", "k.pem"}, "--tls-cert"},
    };
    // Each case must give BAD, name its fault, and keep the message on one line. For example, a
    // port of 65536 is one past the 16-bit range, a seed of "+5" is refused for its sign, and a
    // --tls-cert without --tls-key is reported by naming --tls-key.
    for (const auto &c : cases) {
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.action, OptionsAction::BAD) << c.names;
        EXPECT_NE(p.error.find(c.names), std::string::npos) << p.error;
        EXPECT_EQ(p.error.find('\n'), std::string::npos) << p.error;
    }
}

TEST(HostOptions, AnIceServerIsNeverEchoedInAnError)
{
    // An ICE server value over 300 characters with credential-like text. The error must not
    // contain "secret", so the value must not be copied into the message.
    const std::string secret = "turn:user:secret@" + std::string(300, 'h');
    const Parsed p = parse({"--ice-server", secret.c_str()});
    ASSERT_EQ(p.action, OptionsAction::BAD);
    EXPECT_EQ(p.error.find("secret"), std::string::npos) << p.error;
}

} // namespace
