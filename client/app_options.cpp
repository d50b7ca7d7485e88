/*
 * Picks the server URL and the player name at start-up from built-in values, the environment value
 * passed in and the command line. Both choosers share last_option_value, which tests every argv
 * position, so a later occurrence of a key wins over an earlier one.
 */
#include "client/app_options.h"

#include <SDL3/SDL_stdinc.h>

#include "client/client_state.h"

#ifndef DEFAULT_SERVER_URL
#error "DEFAULT_SERVER_URL comes from the build (a CMake cache setting)"
#endif

namespace {

constexpr int32_t NAME_WORDS = 8;
const char *const name_adjectives[NAME_WORDS] = {"Bouncy", "Sneaky", "Fuzzy", "Zappy",
                                                 "Wiggly", "Mighty", "Dizzy", "Turbo"};
const char *const name_nouns[NAME_WORDS] = {"Bean", "Moth", "Toad", "Pickle", "Comet", "Yeti", "Gecko", "Muffin"};

constexpr int MIN_ARGS_FOR_OPTIONS = 3; // the program, a key and its value

} // namespace

const char *last_option_value(int argc, char *const *argv, const char *key)
{
    const char *value = nullptr;
    if (argc < MIN_ARGS_FOR_OPTIONS) {
        return value;
    }
    // The loop stops at argc - 2 so that argv[i + 1] always exists; for example, argc 5 tests
    // positions 1 to 3.
    for (int i = 1; i <= argc - 2; ++i) {
        if (SDL_strcmp(argv[i], key) == 0) {
            value = argv[i + 1];
        }
    }
    return value;
}

void choose_server_url(int argc, char *const *argv, const char *game_server, char *url)
{
    // Each later source overwrites the one before it, so the last source present wins.
    SDL_strlcpy(url, DEFAULT_SERVER_URL, SERVER_URL_SIZE);
    if (game_server != nullptr && game_server[0] != '\0') {
        SDL_strlcpy(url, game_server, SERVER_URL_SIZE);
    }
    if (const char *value = last_option_value(argc, argv, "--server")) {
        SDL_strlcpy(url, value, SERVER_URL_SIZE);
    }
}

void make_random_name(int32_t noun, int32_t adjective, char *name)
{
    SDL_snprintf(name, PLAYER_NAME_SIZE, "%s%s", name_adjectives[adjective], name_nouns[noun]);
}

void choose_player_name(int argc, char *const *argv, char *name)
{
    // The noun is drawn before the adjective. Each is 0 to 7, which matches the eight-word tables.
    const int32_t noun = SDL_rand(NAME_WORDS);
    const int32_t adjective = SDL_rand(NAME_WORDS);
    make_random_name(noun, adjective, name);
    if (const char *value = last_option_value(argc, argv, "--name")) {
        SDL_strlcpy(name, value, PLAYER_NAME_SIZE);
    }
}
