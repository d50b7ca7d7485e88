#pragma once
// Where the client connects and what it calls its player: a built-in URL that the
// "GAME_SERVER" environment variable and then "--server" override, and a random name
// that "--name" overrides. Both copies are bounded, so longer values are cut.
#include <cstdint>

// The value after the last occurrence of `key` (exact, case-sensitive) on the command
// line, or none. Options are read only with three or more arguments; every position is
// tested as a key, values included.
const char *last_option_value(int argc, char *const *argv, const char *key);

// The signaling URL into `url` (SERVER_URL_SIZE bytes): DEFAULT_SERVER_URL, then a
// non-empty `game_server`, then the last "--server".
void choose_server_url(int argc, char *const *argv, const char *game_server, char *url);

// Adjective `adjective` followed by noun `noun`, both 0 to 7, into `name`
// (PLAYER_NAME_SIZE bytes).
void make_random_name(int32_t noun, int32_t adjective, char *name);

// The player name into `name` (PLAYER_NAME_SIZE bytes): a random name drawn with SDL's
// generator (noun first, then adjective), then the last "--name".
void choose_player_name(int argc, char *const *argv, char *name);
