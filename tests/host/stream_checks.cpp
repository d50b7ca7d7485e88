/*
 * Runs the stream checks on one bot client's captured output lines. check_stream measures snapshot
 * coverage over the connected span and compares every decoded snapshot with the host's recorded
 * world through snapshot_mismatch. check_acks walks the ack field of each snapshot line, and
 * check_steering counts how many live snapshots move along the stick direction. Each check opens
 * with SCOPED_TRACE so failures name the bot.
 */
#include "tests/host/stream_checks.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/host/snapshot_check.h"

namespace host_test {

namespace {

// For example, 85 snapshots over a 100-tick span gives 0.85, which passes.
constexpr double SNAPSHOT_COVERAGE = 0.8; // of the host's ticks while connected; "fast" may drop a few
constexpr double STEERED_SHARE = 0.75;    // of a free robot's live snapshots moving the way it steers

} // namespace

void check_stream(const ChildLines &bot, InProcessHost &host, const char *who)
{
    SCOPED_TRACE(who);
    // The streamed message is evaluated only on failure, so front() is reached only when the list
    // is not empty.
    EXPECT_TRUE(bot.lines_of("undecodable").empty()) << bot.lines_of("undecodable").front();
    const std::vector<SnapLine> snaps = snaps_of(bot);
    ASSERT_GE(snaps.size(), 2u);
    // The span counts ticks inclusively: first 100 and last 199 give 100.
    const double span = snaps.back().tick - snaps.front().tick + 1.0;
    EXPECT_GE(snaps.size() / span, SNAPSHOT_COVERAGE) << snaps.size() << " snapshots over " << span << " ticks";

    int compared = 0;
    for (const RawSnapshot &raw : raw_snapshots_of(bot)) {
        ASSERT_TRUE(raw.decoded);
        // Ticks the host holds no world for are skipped, but at least one snapshot must be
        // compared.
        const std::optional<World> world = host.world_at(raw.snapshot.tick);
        if (!world)
            continue;
        ASSERT_EQ(snapshot_mismatch(raw.snapshot, *world), "");
        ++compared;
    }
    EXPECT_GT(compared, 0);
    for (int kind : event_kinds_of(bot))
        EXPECT_TRUE(kind >= 1 && kind <= 10) << kind;
}

void check_acks(const ChildLines &bot, uint16_t first_seq, const char *who, bool keeps_up)
{
    SCOPED_TRACE(who);
    const std::vector<SnapLine> snaps = snaps_of(bot);
    uint16_t last = 0;
    bool applied = false;
    for (const SnapLine &s : snaps) {
        // Leading zero acks are skipped; once any nonzero ack is seen, later zeros count like any
        // other value.
        if (s.ack == 0 && !applied)
            continue; // nothing applied yet
        if (applied) {
            // The wrapped difference read as int16_t allows 16-bit wrap-around. Going from 65535
            // to 2 is +3 and passes, while any ack below the last one is negative and fails.
            ASSERT_GE(static_cast<int16_t>(static_cast<uint16_t>(s.ack - last)), 0) << "ack went back";
        }
        applied = true;
        last = s.ack;
    }
    ASSERT_TRUE(applied);
    const std::vector<std::string> done = bot.lines_of("done");
    ASSERT_EQ(done.size(), 1u);
    long inputs = 0;
    // The two leading counts are skipped. If the line does not match this format, inputs stays 0.
    std::sscanf(done[0].c_str(), "snapshots=%*d events=%*d inputs=%ld", &inputs);
    // The count is computed modulo 2^16: a first_seq of 10 and a last ack of 14 give 5 applied.
    const int applied_count = static_cast<uint16_t>(last - first_seq) + 1;
    EXPECT_LE(applied_count, inputs);
    if (keeps_up) {
        EXPECT_GE(applied_count, inputs / 2) << "the host keeps up with the inputs";
    }
}

void check_steering(const ChildLines &bot, Steer steer, const char *who)
{
    SCOPED_TRACE(who);
    int live = 0, along = 0;
    for (const SnapLine &s : snaps_of(bot)) {
        // A stunned robot cannot steer: a blast's knock-back is not the bot's input.
        if (s.alive != 1 || s.stun > 0 || (s.vx == 0 && s.vy == 0))
            continue;
        ++live;
        // A positive dot product means the velocity lies within 90 degrees of the stick direction.
        along += s.vx * steer.x + s.vy * steer.y > 0 ? 1 : 0;
    }
    // More than 10 qualifying snapshots are required so the share is meaningful.
    ASSERT_GT(live, 10);
    EXPECT_GE(along, STEERED_SHARE * live) << along << " of " << live;
}

} // namespace host_test
