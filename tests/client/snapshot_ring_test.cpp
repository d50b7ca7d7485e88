// Storing snapshots, the render clock and interpolation between stored states.
#include <gtest/gtest.h>

#include "client/interpolation.h"
#include "client/protocol_host.h"
#include "tests/client/client_fixture.h"

namespace {

// A host state with one live robot in slot 1 at (x, 0), alive or not, and item 2.
World host_state(uint32_t tick, float x, bool alive = true, uint8_t item_state = SCRAP_FREE)
{
    // Feeds encoded host worlds through read_snapshot and checks the snapshot ring, the render
    // clock and interpolate_snapshots. host_state builds a world with robot 1 and item 2 at x, and
    // feed encodes it and reads it back as a received message, so every test goes through the real
    // decoder. The clock starts at the first tick stored, runs 30 ticks a second, and the
    // displayed time sits 3 ticks behind it. Interpolation picks the stored pair around that time,
    // blends positions and the arena radius, and takes everything else from the later snapshot.
    World world{};
    world.tick = tick;
    // The radius shifts with the tick so its interpolation shows: tick 101 gives 11.99 and tick
    // 103 gives 11.97.
    world.arena_radius = 12.0f - 0.01f * static_cast<float>(tick % 100);
    world.players[1].present = 1;
    world.players[1].alive = alive;
    world.players[1].x = x;
    world.players[1].aim_x = 1.0f;
    world.items[2].state = item_state;
    world.items[2].owner = 1;
    world.items[2].x = x;
    world.items[2].y = 1.0f;
    return world;
}

void feed(const World &world, uint16_t ack = 0)
{
    uint8_t msg[SNAPSHOT_MSG_MAX_SIZE];
    const size_t len = encode_snapshot(world, ack, msg, sizeof msg);
    MsgReader reader = msg_reader_after_type(msg, len);
    read_snapshot(reader);
}

class SnapshotRingTest : public ClientTest {};

} // namespace

TEST_F(SnapshotRingTest, FirstSnapshotSetsTheClockAndLaterOnesPullIt)
{
    feed(host_state(500, 0.0f));
    EXPECT_TRUE(render_clock_valid);
    EXPECT_EQ(render_clock, 500.0);
    feed(host_state(501, 0.0f));
    // The second snapshot pulls the clock a tenth of the way towards its tick, from 500 to 500.1.
    EXPECT_DOUBLE_EQ(render_clock, 500.1);
    advance_render_clock(0.1f);
    // 0.1 s adds 3 ticks, so the clock runs at 30 ticks per second.
    EXPECT_NEAR(render_clock, 503.1, 1e-6);
}

TEST_F(SnapshotRingTest, ClockStandsStillUntilItHasAValue)
{
    advance_render_clock(0.1f);
    EXPECT_FALSE(render_clock_valid);
    EXPECT_EQ(render_clock, 0.0);
}

TEST_F(SnapshotRingTest, RepeatedAndOlderTicksChangeNothing)
{
    feed(host_state(100, 1.0f));
    feed(host_state(101, 2.0f));
    const double clock = render_clock;
    feed(host_state(101, 9.0f)); // same tick
    feed(host_state(100, 9.0f)); // one older, as when reordered
    // Same and older ticks are dropped whole: the count, the clock and the newest positions all
    // stay.
    EXPECT_EQ(snapshot_count, 2);
    EXPECT_EQ(render_clock, clock);
    EXPECT_EQ(newest_snapshot()->players[1].x, 2.0f);
}

TEST_F(SnapshotRingTest, TickWrapIsStoredAsNewer)
{
    feed(host_state(4294967290u, 1.0f));
    feed(host_state(7, 2.0f)); // 13 ticks later
    EXPECT_EQ(snapshot_count, 2);
    EXPECT_EQ(newest_snapshot()->tick, 7u);
    // Tick 4294967290 plus 13 wraps round to 7, and 7 is still ordered as the newer.
    EXPECT_EQ(previous_snapshot()->tick, 4294967290u);
}

TEST_F(SnapshotRingTest, IncompleteSnapshotChangesNothing)
{
    feed(host_state(100, 1.0f));
    uint8_t msg[SNAPSHOT_MSG_MAX_SIZE];
    const size_t len = encode_snapshot(host_state(101, 5.0f), 0, msg, sizeof msg);
    // One byte short, the whole snapshot is rejected.
    MsgReader reader = msg_reader_after_type(msg, len - 1);
    read_snapshot(reader);
    EXPECT_EQ(snapshot_count, 1);
    EXPECT_EQ(render_clock, 100.0);
}

TEST_F(SnapshotRingTest, NewestAndPreviousExistOnlyOnceStored)
{
    snapshots[0].tick = 77; // a leftover of an earlier connection
    EXPECT_EQ(newest_snapshot(), nullptr);
    EXPECT_EQ(previous_snapshot(), nullptr);
    // With nothing stored, interpolate_snapshots returns an empty snapshot whatever the table
    // holds.
    EXPECT_EQ(interpolate_snapshots().tick, 0u);
    feed(host_state(3, 0.0f));
    EXPECT_NE(newest_snapshot(), nullptr);
    EXPECT_EQ(previous_snapshot(), nullptr);
}

TEST_F(SnapshotRingTest, InterpolatesBetweenThePairAroundTheDisplayedTime)
{
    feed(host_state(100, 0.0f));
    feed(host_state(101, 1.0f));
    feed(host_state(103, 3.0f));
    render_clock = 104.5; // shows tick 101.5: a quarter of the way from 101 to 103
    const Snapshot shown = interpolate_snapshots();
    // x goes from 1 to 3 over ticks 101 to 103, so a quarter of the way is 1.5.
    EXPECT_FLOAT_EQ(shown.players[1].x, 1.5f);
    EXPECT_FLOAT_EQ(shown.item_x[2], 1.5f);
    const float r101 = 12.0f - 0.01f * 1.0f, r103 = 12.0f - 0.01f * 3.0f;
    EXPECT_FLOAT_EQ(shown.arena_radius, r101 + (r103 - r101) * 0.25f);
    EXPECT_EQ(shown.tick, 103u); // everything else from the later snapshot
}

TEST_F(SnapshotRingTest, TimeOutsideEveryPairShowsTheNewestUnchanged)
{
    feed(host_state(100, 0.0f));
    feed(host_state(101, 1.0f));
    render_clock = 101.0; // shows tick 98: older than everything kept
    EXPECT_EQ(interpolate_snapshots().players[1].x, 1.0f);
    render_clock = 110.0; // newer than the newest: nothing is extrapolated
    EXPECT_EQ(interpolate_snapshots().players[1].x, 1.0f);
}

TEST_F(SnapshotRingTest, TimeOnAStoredTickTakesThatTickFromTheNewerPair)
{
    feed(host_state(100, 0.0f));
    feed(host_state(101, 1.0f, true, SCRAP_FREE));
    feed(host_state(102, 2.0f, true, SCRAP_HELD));
    render_clock = 104.0; // t = 101: pair (101, 102) with alpha 0
    const Snapshot shown = interpolate_snapshots();
    EXPECT_EQ(shown.players[1].x, 1.0f);
    // Alpha 0 still takes the unblended fields from the later snapshot, so the item already shows
    // as held.
    EXPECT_EQ(shown.item_state[2], SCRAP_HELD);
}

TEST_F(SnapshotRingTest, RobotThatDiedOrItemThatVanishedShowsTheLaterPosition)
{
    feed(host_state(100, 0.0f, true, SCRAP_FREE));
    feed(host_state(102, 4.0f, false, SCRAP_NONE));
    render_clock = 104.0; // t = 101, halfway
    const Snapshot shown = interpolate_snapshots();
    // A robot that is not alive in the later snapshot, or an item gone from it, is not blended
    // halfway but shows the later state.
    EXPECT_EQ(shown.players[1].x, 4.0f);
    EXPECT_EQ(shown.players[1].alive, 0);
    EXPECT_EQ(shown.item_state[2], SCRAP_NONE);
}

TEST_F(SnapshotRingTest, ThirtyThirdSnapshotOverwritesTheOldestAndSearchCoversTheRest)
{
    for (uint32_t k = 0; k < 33; ++k)
        feed(host_state(1000 + 2 * k, static_cast<float>(k)));
    // snapshot_count keeps counting past the ring's capacity, while index 0 now holds tick 1064.
    EXPECT_EQ(snapshot_count, 33);
    EXPECT_EQ(snapshots[0].tick, 1064u); // the 33rd went to index 0

    render_clock = 1003.0 + 3.0; // t = 1003 lies between the oldest kept pair (1002, 1004)
    // Ticks 1002 and 1004 carry x of 1 and 2, so halfway is 1.5.
    EXPECT_FLOAT_EQ(interpolate_snapshots().players[1].x, 1.5f);
    render_clock = 1001.0 + 3.0; // t = 1001 needs the overwritten tick 1000: newest shown
    EXPECT_EQ(interpolate_snapshots().players[1].x, 32.0f);
}

TEST_F(SnapshotRingTest, ConnectAttemptEmptiesTheRingButKeepsTheCorrectionFading)
{
    feed(host_state(100, 0.0f));
    my_slot = 1;
    correction = Correction{0.5f, 0.0f};
    clear_slot_and_snapshot_state();
    EXPECT_EQ(snapshot_count, 0);
    EXPECT_EQ(my_slot, -1);
    EXPECT_FALSE(render_clock_valid);
    EXPECT_FALSE(prediction_valid);
    // The correction is left as it was, so a fading correction goes on fading through the
    // reconnect.
    EXPECT_EQ(correction.x, 0.5f);
    feed(host_state(5, 0.0f)); // an older tick is fine after the ring was emptied
    EXPECT_EQ(snapshot_count, 1);
    EXPECT_EQ(render_clock, 5.0);
}
