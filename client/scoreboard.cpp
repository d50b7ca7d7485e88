#include "client/scoreboard.h"

namespace {

constexpr int16_t LEAD_MIN_SCORE = 3;

} // namespace

int32_t find_leader(const Snapshot &shown)
{
    int16_t best = 0;
    int32_t leader = -1;
    for (int32_t i = 0; i < MAX_PLAYERS; ++i) {
        if (shown.present[i] && shown.players[i].score > best) {
            best = shown.players[i].score;
            leader = i;
        }
    }
    if (leader < 0) {
        return -1;
    }
    for (int32_t i = 0; i < MAX_PLAYERS; ++i) {
        if (i != leader && shown.present[i] && shown.players[i].score == best) {
            return -1; // a shared top score has no leader
        }
    }
    return best >= LEAD_MIN_SCORE ? leader : -1;
}

int32_t scoreboard_order(const Snapshot &shown, int32_t order[MAX_PLAYERS])
{
    int32_t n = 0;
    for (int32_t i = 0; i < MAX_PLAYERS; ++i) {
        if (!shown.present[i]) {
            continue;
        }
        // Insertion sort: move ahead only past strictly lower scores, so ties keep slot order.
        int32_t k = n;
        while (k > 0 && shown.players[order[k - 1]].score < shown.players[i].score) {
            order[k] = order[k - 1];
            --k;
        }
        order[k] = i;
        n += 1;
    }
    return n;
}
