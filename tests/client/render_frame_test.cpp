// The frame read from the capture: camera and view, status screens, floor, arena and
// planks, rim sparks, magnet fields, the order of the robots, and frames from values that
// are not numbers or far out of range.
#include <cmath>
#include <cstring>

#include "client/client_protocol.h"
#include "client/render_frame.h"
#include "client/snapshots.h"
#include "draw_fixture.h"
#include "frame_scene.h"

namespace {

// Runs render_frame against a capturing draw sink and reads the recorded draws back to check what
// a frame contains and in which order. The RenderFrame fixture builds a Snapshot in shown_ and
// stores it as the single snapshot with store(), after resetting effects, camera and clock, so
// with one snapshot the frame draws that state unchanged. Draws are told apart by kind and by
// vertex count: 33-vertex geometry is an ellipse, 4 a plank or crown spike, 98 a magnet band. A
// 1280 × 720 output shows through the view offsets of 640 and 360; FRAME_DT is one 60 Hz frame.
constexpr float FRAME_DT = 1.0f / 60.0f;

class RenderFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_effects_and_hud_state();
        cam_extent = 12.0f;
        view = View{0.0f, 0.0f, 0.0f};
        now = 10.0;
        net_state = NET_CONNECTED;
        my_slot = -1;
        snapshot_count = 0;
        std::memset(names, 0, sizeof names);
        shown_ = Snapshot{};
        shown_.arena_radius = 12.0f;
        shown_.round_time = -3.0f; // countdown: no rim sparks
        // A fixed seed makes the frame's random draws repeat between runs.
        SDL_srand(11);
    }
    void TearDown() override { leave_match(); }
    // Stores `shown_` as the only snapshot, so the frame shows it as it is.
    void store()
    {
        snapshots[0] = shown_;
        snapshot_count = 1;
    }
    // Marks slot as present and alive at (x, y), facing +x, both in the snapshot's present table
    // and in the player record.
    void add_robot(int slot, float x, float y)
    {
        shown_.present[slot] = 1;
        PlayerState &p = shown_.players[slot];
        p.present = 1;
        p.alive = 1;
        p.slot = uint8_t(slot);
        p.x = x;
        p.y = y;
        p.aim_x = 1.0f;
    }
    // Collects geometry draws with the given vertex count in draw order, so tests can index them,
    // e.g. the third ellipse.
    std::vector<const DrawRecord *> geometry_with(int32_t vertex_count) const
    {
        std::vector<const DrawRecord *> found;
        for (const DrawRecord *record : captured_of(DrawKind::geometry)) {
            if (record->vertex_count == vertex_count) {
                found.push_back(record);
            }
        }
        return found;
    }
    CaptureScope capture_;
    Snapshot shown_;
};

TEST_F(RenderFrame, ViewFitsTheArenaAndCentresTheDisc)
{
    store();
    render_frame(0.0f);
    // Scale is the output height over twice the extent plus a margin of 3: 720 / (2 × 12 + 3) =
    // 26.67 pixels per unit.
    EXPECT_NEAR(view.scale, 720.0f / 27.0f, 1e-4f);
    EXPECT_EQ(view.offset_x, 640.0f);
    EXPECT_EQ(view.offset_y, 360.0f);
    const DrawRecord &clear = captured(0);
    EXPECT_EQ(clear.kind, DrawKind::clear);
    EXPECT_FLOAT_EQ(clear.colour.r, 0.12f);
    // The disc is centred on the middle of the output.
    const auto discs = geometry_with(33);
    ASSERT_GE(discs.size(), 3u);
    // discs[2] follows the shadow and rim, so it is the disc itself, and its first vertex lies at
    // its centre.
    EXPECT_FLOAT_EQ(captured_vertex(*discs[2], 0).position.x, 640.0f);
    EXPECT_FLOAT_EQ(captured_vertex(*discs[2], 0).position.y, 360.0f);
}

TEST_F(RenderFrame, CameraEasesTowardsTheNewestRadius)
{
    struct Case {
        const char *what;
        float radius, dt, start, extent;
    };
    // The extent eases towards its target by 2 × dt of the gap: at dt 0.1 a fifth, so 12 heads to
    // 6.5 as 12 − 5.5 × 0.2 = 10.9, and dt 0.5 lands on it. The rows fit a target of the radius
    // with 6.5 as its least value; a NaN radius is framed at that least value and an infinite one
    // is held at 10000.
    const Case cases[] = {
        {"a small disc is framed at 6.5", 4.5f, 0.1f, 12.0f, 12.0f - 5.5f * 0.2f},
        {"a fifth of the gap at dt 0.1", 12.0f, 0.1f, 7.0f, 8.0f},
        {"a jump at dt 0.5", 4.5f, 0.5f, 12.0f, 6.5f},
        {"still during a hitstop", 4.5f, 0.0f, 12.0f, 12.0f},
        {"a radius that is not a number", NAN, 1.0f, 12.0f, 6.5f},
        {"an infinite radius stays finite", INFINITY, 1.0f, 12.0f, 10000.0f},
    };
    for (const Case &c : cases) {
        sink_capture_reset();
        cam_extent = c.start;
        shown_.arena_radius = c.radius;
        store();
        render_frame(c.dt);
        EXPECT_NEAR(cam_extent, c.extent, 1e-4f) << c.what;
        // Scale follows the eased extent, not the stored radius.
        EXPECT_NEAR(view.scale, 720.0f / (2.0f * c.extent + 3.0f), 1e-4f) << c.what;
    }
    // After an absurd radius the camera comes back to a real one.
    shown_.arena_radius = 12.0f;
    store();
    render_frame(0.1f);
    EXPECT_TRUE(std::isfinite(cam_extent));
    EXPECT_LT(cam_extent, 10000.0f);

    // With nothing stored the camera keeps its extent.
    snapshot_count = 0;
    cam_extent = 9.0f;
    render_frame(0.1f);
    EXPECT_EQ(cam_extent, 9.0f);
}

TEST_F(RenderFrame, ShakeJittersTheOffsetsXFirst)
{
    store();
    shake = 1.2f;
    SDL_srand(5);
    render_frame(0.0f);
    SDL_srand(5);
    // The replay draws x before y: each offset moves by (2r − 1) × shake² × 14, at most 1.2 × 1.2
    // × 14 = 20.16 pixels.
    const float jx = (2.0f * SDL_randf() - 1.0f) * 1.2f * 1.2f * 14.0f;
    const float jy = (2.0f * SDL_randf() - 1.0f) * 1.2f * 1.2f * 14.0f;
    EXPECT_FLOAT_EQ(view.offset_x, 640.0f + jx);
    EXPECT_FLOAT_EQ(view.offset_y, 360.0f + jy);
    EXPECT_LE(std::fabs(jx), 20.16f);
}

TEST_F(RenderFrame, StatusScreenShowsTitleAndStateOnly)
{
    struct Case {
        NetState state;
        int32_t stored;
        const char *line;
    };
    // A connected client with nothing stored still shows "Connecting...", and a connecting one
    // shows it even with a snapshot stored.
    const Case cases[] = {
        {NET_CONNECTING, 1, "Connecting..."},
        {NET_FAILED, 0, "Can't reach the server, retrying..."},
        {NET_CONNECTED, 0, "Connecting..."},
    };
    now = 0.25; // sin(4 t) = sin(1)
    particles[0].life = 1.0f;
    particles[0].max_life = 1.0f;
    for (const Case &c : cases) {
        sink_capture_reset();
        net_state = c.state;
        snapshot_count = c.stored;
        render_frame(FRAME_DT);
        // Exactly three draws, the clear, the title and the state line, so nothing of the arena or
        // the effects is drawn.
        ASSERT_EQ(captured_count(), 3) << c.line;
        EXPECT_EQ(captured(0).kind, DrawKind::clear);
        const DrawRecord &title = captured(1);
        EXPECT_STREQ(title.text, "Zarvolt");
        EXPECT_EQ(title.anchor_x, 640.0f);
        EXPECT_EQ(title.y, 330.0f);
        EXPECT_EQ(title.size, 32.0f);
        EXPECT_FLOAT_EQ(title.colour.g, 0.85f);
        const DrawRecord &line = captured(2);
        EXPECT_STREQ(line.text, c.line);
        EXPECT_TRUE(line.centred);
        EXPECT_EQ(line.y, 376.0f);
        EXPECT_EQ(line.size, 16.0f);
        // The state line's alpha pulses as 0.5 + 0.5 sin(4 × now).
        EXPECT_FLOAT_EQ(line.colour.a, 0.5f + 0.5f * std::sin(1.0f));
    }
    EXPECT_EQ(particles[0].life, 1.0f); // effects stand still behind the status screen
}

TEST_F(RenderFrame, FloorTilesCoverTheOutputInAlternatingColours)
{
    store();
    render_frame(0.0f);
    const auto tiles = captured_of(DrawKind::fill_rect);
    // T = 2.2 x 26.67 = 58.67 px: 24 columns and 15 rows, from one tile before the edge.
    ASSERT_EQ(tiles.size(), 24u * 15u);
    const float tile = 2.2f * 720.0f / 27.0f;
    EXPECT_NEAR(tiles[0]->rect.w, tile, 1e-3f);
    // The grid is anchored at the view offset, so the first tile begins one tile before fmod(640,
    // tile).
    EXPECT_NEAR(tiles[0]->rect.x, std::fmod(640.0f, tile) - tile, 1e-3f);
    EXPECT_NEAR(tiles[0]->rect.y, std::fmod(360.0f, tile) - tile, 1e-3f);
    EXPECT_FLOAT_EQ(tiles[0]->colour.r, 0.16f); // i + j even
    EXPECT_FLOAT_EQ(tiles[1]->colour.r, 0.2f);
    EXPECT_FLOAT_EQ(tiles[24]->colour.r, 0.2f); // next row starts odd
}

TEST_F(RenderFrame, PlanksAndTheirMarksFollowTheRadius)
{
    struct Case {
        float radius;
        int32_t planks, marks;
        float first_y;
    };
    // The rows fit one plank line every 1.1 units from -radius + 1.1 while it stays inside the
    // radius: radius 12 gives -10.9 up to 11.1, 21 lines, and radius 1 only 0.1. Marks match the
    // planks except at radius 1, which has none.
    const Case cases[] = {
        {12.0f, 21, 21, -10.9f},
        {4.5f, 8, 8, -3.4f},
        {1.5f, 2, 2, -0.4f},
        {1.0f, 1, 0, 0.1f},
    };
    for (const Case &c : cases) {
        sink_capture_reset();
        cam_extent = 12.0f;
        shown_.arena_radius = c.radius;
        store();
        render_frame(0.0f);
        const auto planks = geometry_with(4);
        ASSERT_EQ(int32_t(planks.size()), c.planks) << c.radius;
        // Shadow, rim, disc, the marks, centre plate and highlight are the only ellipses.
        EXPECT_EQ(int32_t(geometry_with(33).size()), 5 + c.marks) << c.radius;
        // Converts the first vertex back to world units to compare it with first_y.
        const float y = (captured_vertex(*planks[0], 0).position.y - view.offset_y) / view.scale;
        EXPECT_NEAR(y, c.first_y + 0.025f, 1e-3f) << c.radius; // half the line width below
        EXPECT_FLOAT_EQ(captured_vertex(*planks[0], 0).color.a, 0.8f);
    }
}

TEST_F(RenderFrame, RimHeatsWithTheRoundAndSparks)
{
    struct Case {
        float round_time;
        double now;
        float weight; // how far the rim has moved towards (1, 0.35, 0.2)
    };
    const float top = 3.14159265f / 14.0f; // sin(7 t) = 1
    // At the top of the pulse the weight is the round's heat squared, 45 s of 90 giving 0.25;
    // there is none before or at time zero, and at the bottom of the pulse (3 × top, sin = −1) a
    // full heat drops to 0.2.
    const Case cases[] = {
        {-2.0f, top, 0.0f}, {0.0f, top, 0.0f}, {90.0f, top, 1.0f}, {90.0f, 3.0 * top, 0.2f}, {45.0f, top, 0.25f},
    };
    for (const Case &c : cases) {
        sink_capture_reset();
        now = c.now;
        shown_.round_time = c.round_time;
        store();
        render_frame(0.0f);
        // geometry_with(33)[1] is the rim, drawn right after the shadow.
        const SDL_FColor rim = captured_vertex(*geometry_with(33)[1], 0).color;
        EXPECT_NEAR(rim.r, 0.36f + c.weight * 0.64f, 1e-3f) << c.round_time;
        EXPECT_NEAR(rim.g, 0.2f + c.weight * 0.15f, 1e-3f) << c.round_time;
    }

    // During play a spark leaves the rim in one frame of three, its angle drawn after the
    // chance and before the particle's own draws.
    shown_.round_time = 30.0f;
    store();
    int sparks = 0;
    for (uint64_t k = 1; k <= 12; ++k) {
        // Twelve spread-out seeds; each frame is replayed from its seed to predict whether it
        // sparks.
        const uint64_t seed = k * 0x9e3779b97f4a7c15ull;
        reset_effects_and_hud_state();
        sink_capture_reset();
        SDL_srand(seed);
        render_frame(0.0f);
        SDL_srand(seed);
        SDL_randf();
        SDL_randf(); // the shake draws
        // One chance in three: SDL_rand(3) returning 0 spawns the spark.
        const bool spark = SDL_rand(3) == 0;
        EXPECT_EQ(particles[0].life > 0.0f, spark) << seed;
        if (spark) {
            ++sparks;
            // The drawn angle places the spark on the rim at radius 12.
            const float a = SDL_randf() * 6.2831855f;
            EXPECT_FLOAT_EQ(particles[0].x, 12.0f * std::cos(a));
            EXPECT_FLOAT_EQ(particles[0].y, 12.0f * std::sin(a));
            EXPECT_FLOAT_EQ(particles[0].colour.g, 0.4f);
        }
    }
    // At least one of the twelve seeds must spark, so the spark branch is exercised.
    EXPECT_GT(sparks, 0);
}

TEST_F(RenderFrame, ChargingRobotsShowTheirMagnetFields)
{
    add_robot(2, 1.0f, 1.0f);
    shown_.players[2].charging = 1;
    add_robot(5, -3.0f, 0.0f);
    shown_.players[5].charging = 1;
    shown_.players[5].super_magnet = 1;
    add_robot(7, 3.0f, 0.0f); // charging while not alive: no field
    shown_.players[7].charging = 1;
    shown_.players[7].alive = 0;
    now = 0.0;
    store();
    render_frame(0.0f);
    const auto bands = geometry_with(98);
    // Three bands for each of the two charging live robots; robot 7, not alive, adds none.
    ASSERT_EQ(bands.size(), 6u);
    // A normal field reaches 4.0 and a super magnet 5.8.
    const float reach[2] = {4.0f, 5.8f};
    for (int robot = 0; robot < 2; ++robot) {
        for (int m = 0; m < 3; ++m) {
            const DrawRecord &band = *bands[robot * 3 + m];
            const float phase = float(m) / 3.0f;
            // At now 0 band m sits at phase m/3: band 0 at full reach, e.g. 4.0, and band 1 at 0.6
            // + 3.4 × 2/3 ≈ 2.87, its alpha rising as 0.05 + 0.45 × phase.
            const float r = 0.6f + (reach[robot] - 0.6f) * (1.0f - phase);
            const SDL_Vertex &outer = captured_vertex(band, 0);
            const SDL_Vertex &inner = captured_vertex(band, 1);
            // Bands are 0.06 units wide, with the outer vertex 0.03 beyond r.
            EXPECT_NEAR((outer.position.x - inner.position.x) / view.scale, 0.06f, 1e-4f);
            EXPECT_NEAR((outer.position.x - view.offset_x) / view.scale - (robot == 0 ? 1.0f : -3.0f), r + 0.03f,
                        1e-3f);
            EXPECT_NEAR(outer.color.a, 0.05f + 0.45f * phase, 1e-5f);
            EXPECT_FLOAT_EQ(outer.color.r, robot == 0 ? 0.45f : 0.85f);
        }
    }
}

TEST_F(RenderFrame, LocalRobotIsDrawnLastAndTheLeaderCrowned)
{
    for (int slot = 0; slot < 4; ++slot) {
        add_robot(slot, float(slot) - 2.0f, 0.0f);
        SDL_snprintf(names[slot], sizeof names[slot], "p%d", slot);
    }
    add_robot(9, 0.0f, 3.0f);
    shown_.players[9].alive = 0; // falling: no robot
    SDL_strlcpy(names[9], "p9", sizeof names[9]);
    shown_.players[0].score = 5; // the local robot leads
    my_slot = 0;
    my_blasts = 5;
    store();
    render_frame(0.0f);
    // Name labels are the 10-point texts, and their order is the robots' draw order.
    std::vector<std::string> order;
    for (const DrawRecord *text : captured_of(DrawKind::text)) {
        if (text->size == 10.0f) {
            order.push_back(text->text);
        }
    }
    // The local slot 0 comes last, and slot 9, not alive, gets no label.
    EXPECT_EQ(order, (std::vector<std::string>{"p1", "p2", "p3", "p0"}));
    // Three crown spikes, over the local robot.
    const auto spikes = geometry_with(4);
    int crowns = 0;
    for (const DrawRecord *record : spikes) {
        // Crown spikes are the 4-vertex geometries with 9 indices.
        if (record->index_count == 9) {
            ++crowns;
            EXPECT_NEAR((captured_vertex(*record, 0).position.y - view.offset_y) / view.scale, -0.82f * 1.2f, 0.3f);
        }
    }
    EXPECT_EQ(crowns, 3);
}

TEST_F(RenderFrame, AbsurdValuesFromTheHostStillMakeABoundedFrame)
{
    struct Case {
        const char *what;
        int32_t w, h;
        float radius, position;
    };
    const Case cases[] = {
        {"radius not a number", 1280, 720, NAN, NAN},
        {"infinite radius", 1280, 720, INFINITY, INFINITY},
        {"negative infinite radius", 1280, 720, -INFINITY, -INFINITY},
        {"huge radius", 1280, 720, 1e30f, 1e30f},
        {"radius just past a real disc", 1280, 720, 60.0f, 3.0f},
        {"no output", 0, 0, 12.0f, 0.0f},
        {"no width", 0, 720, 12.0f, 0.0f},
        {"no height", 1280, 0, 12.0f, 0.0f},
        {"one pixel high", 4000, 1, 12.0f, 0.0f},
    };
    // Each row restarts capture at its output size, including zero-size and one-pixel outputs,
    // with all 16 robots charging and every scrap item shown at the row's position.
    for (const Case &c : cases) {
        sink_capture_end();
        sink_capture_begin(c.w, c.h);
        reset_effects_and_hud_state();
        cam_extent = 12.0f;
        shown_ = Snapshot{};
        shown_.arena_radius = c.radius;
        shown_.round_time = 80.0f;
        for (int slot = 0; slot < 16; ++slot) {
            add_robot(slot, c.position, c.position);
            shown_.players[slot].charging = 1;
            shown_.players[slot].charge_time = 2.0f;
        }
        for (int i = 0; i < MAX_SCRAP; ++i) {
            shown_.item_state[i] = uint8_t(1 + i % 3);
            shown_.item_x[i] = c.position;
            shown_.item_y[i] = c.position;
        }
        store();
        // Three frames per row let the camera ease; each must fit the capture without overflow and
        // stay under 4000 draws.
        for (int frame = 0; frame < 3; ++frame) {
            sink_capture_reset();
            render_frame(FRAME_DT);
            EXPECT_FALSE(sink_capture().overflowed) << c.what;
            EXPECT_LT(captured_count(), 4000) << c.what;
        }
    }
}

} // namespace
