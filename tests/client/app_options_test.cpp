// Start-up options: which URL and name the command line and environment give.
#include <gtest/gtest.h>

#include <SDL3/SDL_stdinc.h>

#include <string>
#include <vector>

#include "client/app_options.h"
#include "client/client_state.h"

namespace {

// Each row gives the arguments after the program name, the GAME_SERVER-style environment value
// passed to choose_server_url (nullptr when unset), and the URL and name expected back.
struct OptionCase {
    const char *what;
    std::vector<const char *> args; // after the program name
    const char *game_server;        // the environment's value, or none
    std::string url;
    std::string name; // empty: the random name stands
};

// Held as a std::string so that EXPECT_EQ compares it by content with the char buffers filled
// below.
const std::string DEFAULT_URL = DEFAULT_SERVER_URL;
// Six hundred 'u' characters, longer than the URL buffer; the long-URL case expects only its first
// 511 back.
const std::string LONG_URL(600, 'u');

// Built inside a function so each run gets fresh rows; LONG_URL.c_str() stays valid because
// LONG_URL lives at namespace scope and outlives the vector.
std::vector<OptionCase> option_cases()
{
    return {
        {"nothing given", {}, nullptr, DEFAULT_URL, ""},
        {"environment overrides the default", {}, "ws://10.0.0.2:9000/ws", "ws://10.0.0.2:9000/ws", ""},
        {"empty environment keeps the default", {}, "", DEFAULT_URL, ""},
        {"command line overrides the environment", {"--server", "ws://a/ws"}, "ws://env/ws", "ws://a/ws", ""},
        {"last --server wins", {"--server", "ws://a/ws", "--server", "ws://b/ws"}, nullptr, "ws://b/ws", ""},
        {"last --name wins", {"--name", "Ann", "--name", "Bob"}, nullptr, DEFAULT_URL, "Bob"},
        {"a value is tested as a key", {"--server", "--name", "Cat"}, nullptr, "--name", "Cat"},
        {"a key as the last argument counts for nothing", {"--name", "Dan", "--server"}, nullptr, DEFAULT_URL, "Dan"},
        {"fewer than three arguments read no option", {"--server"}, nullptr, DEFAULT_URL, ""},
        {"capitals are not an option", {"--SERVER", "ws://a/ws", "--Name", "Eve"}, nullptr, DEFAULT_URL, ""},
        {"--server=x is not an option", {"--server=ws://a/ws", "x"}, nullptr, DEFAULT_URL, ""},
        {"a 20-character name keeps 16", {"--name", "ABCDEFGHIJKLMNOPQRST"}, nullptr, DEFAULT_URL, "ABCDEFGHIJKLMNOP"},
        {"a 600-character URL keeps 511", {"--server", LONG_URL.c_str()}, nullptr, LONG_URL.substr(0, 511), ""},
        {"an empty name is taken", {"--name", ""}, nullptr, DEFAULT_URL, ""},
    };
}

TEST(AppOptions, UrlAndNameFollowDefaultEnvironmentAndCommandLine)
{
    for (const OptionCase &c : option_cases()) {
        // Names the failing row, since every case runs inside one test.
        SCOPED_TRACE(c.what);
        std::vector<char *> argv{const_cast<char *>("zarvolt")};
        for (const char *arg : c.args) {
            argv.push_back(const_cast<char *>(arg));
        }
        // Counted before the terminating nullptr is pushed, so argv[argc] is null as it is for
        // main.
        const int argc = static_cast<int>(argv.size());
        argv.push_back(nullptr);

        char url[SERVER_URL_SIZE];
        // Filling with 'x' first means a buffer left unwritten or unterminated fails the
        // comparison instead of passing on leftover zeros.
        SDL_memset(url, 'x', sizeof url);
        choose_server_url(argc, argv.data(), c.game_server, url);
        EXPECT_EQ(c.url, url);

        char name[PLAYER_NAME_SIZE];
        SDL_memset(name, 'x', sizeof name);
        choose_player_name(argc, argv.data(), name);
        // Whether --name was given decides the check: an explicit name, even an empty one, must
        // come back exactly, otherwise a random name is expected. For {"--name", "Dan",
        // "--server"} the last --name is "Dan", so the named branch runs.
        const bool named = last_option_value(argc, argv.data(), "--name") != nullptr;
        if (named) {
            EXPECT_EQ(c.name, name);
        } else {
            EXPECT_TRUE(c.name.empty());
            EXPECT_GE(SDL_strlen(name), 9u) << name; // a random name: "DizzyBean" at the shortest
        }
    }
}

TEST(AppOptions, DefaultUrlIsSecureWebSocketOnSlashWs)
{
    EXPECT_EQ(0u, DEFAULT_URL.rfind("wss://", 0));
    EXPECT_EQ("/ws", DEFAULT_URL.substr(DEFAULT_URL.size() - 3));
}

TEST(AppOptions, RandomNameIsAdjectiveThenNoun)
{
    // The two indices go straight to make_random_name; the expected text is the adjective followed
    // by the noun.
    struct NameCase {
        int32_t noun, adjective;
        const char *name;
    };
    const NameCase cases[] = {
        {0, 0, "BouncyBean"},
        {7, 7, "TurboMuffin"},
        {3, 1, "SneakyPickle"},
        {5, 6, "DizzyYeti"},
    };
    for (const NameCase &c : cases) {
        char name[PLAYER_NAME_SIZE];
        make_random_name(c.noun, c.adjective, name);
        EXPECT_STREQ(c.name, name);
    }
}

// The noun is drawn first: with SDL's generator seeded, the name is the adjective of the
// second draw and the noun of the first.
TEST(AppOptions, RandomNameDrawsNounFirst)
{
    for (uint64_t seed : {1u, 2u, 77u, 12345u}) {
        // SDL_rand(8) is drawn twice after seeding, the noun first, to build the name
        // choose_player_name should produce.
        SDL_srand(seed);
        const int32_t noun = SDL_rand(8);
        const int32_t adjective = SDL_rand(8);
        char expected[PLAYER_NAME_SIZE];
        make_random_name(noun, adjective, expected);

        // Reseeding replays the same sequence for choose_player_name, whose argc of 1 carries no
        // --name and so takes the random path.
        SDL_srand(seed);
        char *argv[] = {const_cast<char *>("zarvolt"), nullptr};
        char name[PLAYER_NAME_SIZE];
        choose_player_name(1, argv, name);
        EXPECT_STREQ(expected, name) << "seed " << seed;
    }
}

} // namespace
