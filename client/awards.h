#pragma once
// The end-of-round awards, shown during the countdown after the round. Stored as they
// arrive; a slot is cut to 4 bits and a category checked only when looked up.
#include <cstdint>

constexpr int MAX_AWARDS = 4;

struct Award {
    int32_t slot;     // low 4 bits used
    int32_t category; // AwardCategory; others have no title
    int32_t count;
};

extern Award awards[MAX_AWARDS];
extern int32_t award_count;

// Appends while fewer than 4 are stored; a further award is dropped.
void append_award(int32_t slot, int32_t category, int32_t count);
void clear_awards();

// Title and stat word of a category, or none outside 0 to 3.
const char *award_title(int32_t category);
const char *award_stat_word(int32_t category);
