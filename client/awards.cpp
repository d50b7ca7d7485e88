/*
 * Keeps the end-of-round awards in a fixed four-entry array with a count. Two parallel tables map
 * a category number to its title and stat word.
 */
#include "client/awards.h"

#include "sim/world.h"

Award awards[MAX_AWARDS] = {};
int32_t award_count = 0;

namespace {

constexpr const char *TITLES[AWARD_CATEGORY_COUNT] = {"Scrap Lord", "Trigger Happy", "Kamikaze", "Toaster"};
constexpr const char *STAT_WORDS[AWARD_CATEGORY_COUNT] = {"ring-outs", "hits", "self-outs", "overheats"};

bool known_category(int32_t category)
{
    return category >= 0 && category < AWARD_CATEGORY_COUNT;
}

} // namespace

void append_award(int32_t slot, int32_t category, int32_t count)
{
    if (award_count < MAX_AWARDS) {
        awards[award_count] = Award{slot, category, count};
        award_count += 1;
    }
}

void clear_awards()
{
    // Only the count is reset; old entries stay in the array but lie past award_count.
    award_count = 0;
}

const char *award_title(int32_t category)
{
    return known_category(category) ? TITLES[category] : nullptr;
}

const char *award_stat_word(int32_t category)
{
    return known_category(category) ? STAT_WORDS[category] : nullptr;
}
