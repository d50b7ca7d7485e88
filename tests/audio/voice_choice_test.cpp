// The rule that picks a voice: first idle one, else the one started longest ago.
#include "audio/voice_choice.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

using Queued = std::array<int, VOICE_COUNT>;
using Ticks = std::array<uint64_t, VOICE_COUNT>;

constexpr Queued ALL_BUSY = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4};

Queued busy_except(std::initializer_list<int> idle, int idle_value = 0)
{
    Queued q = ALL_BUSY;
    for (int k : idle) {
        q[static_cast<size_t>(k)] = idle_value;
    }
    return q;
}

Ticks ticks_from(uint64_t base, std::initializer_list<std::pair<int, uint64_t>> overrides)
{
    Ticks t;
    t.fill(base);
    for (auto [k, v] : overrides) {
        t[static_cast<size_t>(k)] = v;
    }
    return t;
}

struct ChoiceCase {
    std::string name;
    Queued queued;
    Ticks start;
    int expected;
};

class VoiceChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(VoiceChoice, PicksExpectedVoice)
{
    const ChoiceCase &c = GetParam();
    EXPECT_EQ(choose_voice(c.queued.data(), c.start.data()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VoiceChoice,
    ::testing::Values(
        ChoiceCase{"all_idle_takes_first", busy_except({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}),
                   ticks_from(0, {}), 0},
        ChoiceCase{"next_idle_after_busy_ones", busy_except({3, 4}), ticks_from(100, {}), 3},
        // An idle voice wins even over a far older busy one.
        ChoiceCase{"idle_beats_older_busy", busy_except({9}), ticks_from(500, {{2, 1}}), 9},
        ChoiceCase{"all_busy_takes_oldest", ALL_BUSY, ticks_from(500, {{7, 20}, {12, 40}}), 7},
        ChoiceCase{"oldest_can_be_last", ALL_BUSY, ticks_from(500, {{15, 499}}), 15},
        ChoiceCase{"equal_ages_take_lowest", ALL_BUSY, ticks_from(500, {}), 0},
        ChoiceCase{"tie_among_oldest_takes_lowest", ALL_BUSY, ticks_from(500, {{11, 3}, {4, 3}, {13, 3}}), 4},
        // Start times are unsigned: a large count is recent, not negative.
        ChoiceCase{"large_start_is_recent", ALL_BUSY,
                   ticks_from(1000, {{0, UINT64_C(0x8000000000000000)}, {6, 999}}), 6},
        // A voice that failed to be created reads as an error: never idle.
        ChoiceCase{"failed_voice_is_never_idle", busy_except({0, 5}, -1), ticks_from(500, {{0, 10}, {5, 20}}), 0},
        ChoiceCase{"failed_voice_skipped_for_idle", []() {
                       Queued q = busy_except({0, 1, 2}, -1);
                       q[2] = 0;
                       return q;
                   }(),
                   ticks_from(0, {}), 2}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return info.param.name; });

} // namespace
