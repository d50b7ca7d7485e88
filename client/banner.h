#pragma once
// The banner: a large title with a subtitle that game events put up for a few seconds.
// A new banner replaces the one showing; there is no queue. Main thread only.
constexpr int BANNER_TEXT_SIZE = 64; // up to 63 characters and a NUL

extern char banner_title[BANNER_TEXT_SIZE];
extern char banner_subtitle[BANNER_TEXT_SIZE]; // may be empty
extern double banner_start;                    // `now` when it was set
extern double banner_end;                      // `now` at which it disappears

// Copies both texts (cut to 63 characters) and shows them from now for `seconds`.
void show_banner(const char *title, const char *subtitle, float seconds);
