// Scrap items: shape by index, spin by state, the streak of flying scrap from the
// second-newest stored snapshot, and the zoom that leaves the view unchanged.
#include <cmath>

#include "client/draw_scrap.h"
#include "client/snapshots.h"
#include "draw_fixture.h"

namespace {

// Used to put both measured and expected angles into the range 0 to 2π before comparing them.
constexpr float TWO_PI = 6.2831855f;

// Direction from a fan's centre vertex to its first corner, in 0 to 2 pi.
float first_corner_angle(const DrawRecord &fan)
{
    const SDL_Vertex &centre = captured_vertex(fan, 0);
    const SDL_Vertex &corner = captured_vertex(fan, 1);
    const float a = std::atan2(corner.position.y - centre.position.y, corner.position.x - centre.position.x);
    return a < 0 ? a + TWO_PI : a;
}

float wrapped(float a)
{
    return std::fmod(a, TWO_PI);
}

class DrawScrap : public ::testing::Test {
protected:
    // Offset x is 400, offset y is 300 and scale is 20. A snapshot count of 0 means nothing is
    // stored, so no streak can be drawn.
    void SetUp() override
    {
        view = View{300.0f, 400.0f, 20.0f};
        shown_ = Snapshot{};
        snapshot_count = 0;
    }
    // snapshot_count is global, so it is cleared here and a stored ring does not carry over into
    // other tests.
    void TearDown() override { snapshot_count = 0; }
    void place(int32_t i, uint8_t state, float x, float y)
    {
        shown_.item_state[i] = state;
        shown_.item_x[i] = x;
        shown_.item_y[i] = y;
    }
    // Stores two snapshots; the older one has item i in `state` at (x, y).
    void store_previous(int32_t i, uint8_t state, float x, float y)
    {
        snapshot_count = 7;
        Snapshot &previous = snapshots[(snapshot_count - 2) & SNAPSHOT_RING_MASK];
        previous = Snapshot{};
        previous.item_state[i] = state;
        previous.item_x[i] = x;
        previous.item_y[i] = y;
        snapshots[(snapshot_count - 1) & SNAPSHOT_RING_MASK] = Snapshot{};
    }
    CaptureScope capture_;
    Snapshot shown_;
};

// The shadow is a hexagon at alpha 0.25, turned by the same spin as the item. The spin starts at
// 1.3 × the item index, for example item 4 gives 5.2. It then grows by t at a rate set by the
// state: 0.3 rad/s when free, 4 when held (0.5 s adds 2.0) and 18 when flying (0.1 s adds 1.8).
// The state also sets the body colour.
TEST_F(DrawScrap, ShapeFollowsTheIndexAndSpinTheState)
{
    struct Case {
        int32_t item;
        uint8_t state;
        float t;
        int32_t pieces; // geometry calls after the shadow
        float spin;     // radians
        SDL_FColor shape_colour;
    };
    const Case cases[] = {
        {5, SCRAP_FREE, 0.0f, 3, 6.5f, {0.76f, 0.67f, 0.54f, 1}},        // gear, brass halfway to (0.8, 0.6, 0.3)
        {3, SCRAP_FREE, 0.0f, 2, 3.9f, {0.72f, 0.74f, 0.78f, 1}},        // bolt
        {4, SCRAP_FREE, 2.0f, 2, 5.2f + 0.6f, {0.72f, 0.74f, 0.78f, 1}}, // nut, 0.3 rad/s
        {4, SCRAP_HELD, 0.5f, 2, 5.2f + 2.0f, {0.612f, 0.744f, 0.868f, 1}},
        {1, SCRAP_FLYING, 0.1f, 2, 1.3f + 1.8f, {1.0f, 0.95f, 0.7f, 1}},
    };
    for (const Case &c : cases) {
        sink_capture_reset();
        place(c.item, c.state, 1.0f, -2.0f);
        draw_scrap(shown_, c.item, c.t);
        ASSERT_EQ(captured_count(), 1 + c.pieces) << "item " << c.item;
        const DrawRecord &shadow = captured(0);
        EXPECT_EQ(shadow.vertex_count, 7); // hexagon
        EXPECT_NEAR(first_corner_angle(shadow), wrapped(c.spin), 1e-3f) << "item " << c.item;
        EXPECT_EQ(captured_vertex(shadow, 0).color.a, 0.25f);
        const DrawRecord &body = captured(1);
        const SDL_FColor got = captured_vertex(body, 0).color;
        EXPECT_NEAR(got.r, c.shape_colour.r, 1e-4f) << "item " << c.item;
        EXPECT_NEAR(got.g, c.shape_colour.g, 1e-4f);
        EXPECT_NEAR(got.b, c.shape_colour.b, 1e-4f);
        // For item indexes where index % 3 is 2, the next octagon is turned 0.39 rad further than
        // the first.
        if (c.item % 3 == 2) { // the gear's second octagon sits half a tooth on
            EXPECT_NEAR(first_corner_angle(captured(2)), wrapped(c.spin + 0.39f), 1e-3f);
        }
    }
}

// The streak is drawn before the shadow and the item's 3 pieces, giving 5 records. The item at the
// origin is zoomed 1.2 about itself at scale 10, so the scale is 12. The streak reaches world x 1
// on the way to the earlier x of 2, which is 12 px, and its width of 0.24 gives ±1.44 px about the
// centre line.
TEST_F(DrawScrap, FlyingScrapTrailsAStreakUnderTheZoom)
{
    view = View{0.0f, 0.0f, 10.0f};
    place(2, SCRAP_FLYING, 0.0f, 0.0f);
    // The earlier state only has to be present: held is enough, as long as the current state is
    // flying.
    store_previous(2, SCRAP_HELD, 2.0f, 0.0f); // held back then: the streak still shows
    draw_scrap(shown_, 2, 0.0f);
    ASSERT_EQ(captured_count(), 1 + 1 + 3);
    const DrawRecord &streak = captured(0);
    ASSERT_EQ(streak.vertex_count, 4);
    EXPECT_NEAR(captured_vertex(streak, 0).position.x, 12.0f, 1e-3f);  // (1, 0) at 10 x 1.2
    EXPECT_NEAR(captured_vertex(streak, 0).position.y, -1.44f, 1e-3f); // half of 0.24 x 12
    EXPECT_NEAR(captured_vertex(streak, 1).position.x, 0.0f, 1e-3f);
    EXPECT_NEAR(captured_vertex(streak, 2).position.y, 1.44f, 1e-3f);
    EXPECT_FLOAT_EQ(captured_vertex(streak, 0).color.a, 0.35f);
}

// Each case removes one condition: a second stored snapshot, an item in the earlier snapshot, or
// the flying state. Each case then draws only the shadow and two pieces.
TEST_F(DrawScrap, NoStreakWithoutAnEarlierPosition)
{
    struct Case {
        const char *what;
        int32_t stored;
        uint8_t previous_state;
        uint8_t state;
    };
    const Case cases[] = {
        {"one snapshot stored", 1, SCRAP_FLYING, SCRAP_FLYING},
        {"empty before", 7, SCRAP_NONE, SCRAP_FLYING},
        {"not flying", 7, SCRAP_FREE, SCRAP_HELD},
    };
    for (const Case &c : cases) {
        sink_capture_reset();
        store_previous(9, c.previous_state, 3.0f, 3.0f);
        // This overrides the count of 7 set by store_previous. With 1, the earlier slot keeps its
        // data but no longer counts as stored.
        snapshot_count = c.stored;
        place(9, c.state, 0.0f, 0.0f);
        draw_scrap(shown_, 9, 0.0f);
        EXPECT_EQ(captured_count(), 1 + 2) << c.what; // shadow and nut
    }
}

// draw_scrap zooms about the item and must hand back the view exactly as before. The item's centre
// stays at 400 + 60 and 300 + 80, while the corner of radius 0.2 grows to 0.2 × 20 × 1.2 = 4.8 px.
TEST_F(DrawScrap, ViewComesBackUnchangedAndItemsGrowAboutThemselves)
{
    const View before = view;
    place(1, SCRAP_FREE, 3.0f, 4.0f);
    draw_scrap(shown_, 1, 0.0f);
    EXPECT_EQ(view.scale, before.scale);
    EXPECT_EQ(view.offset_x, before.offset_x);
    EXPECT_EQ(view.offset_y, before.offset_y);
    const DrawRecord &nut = captured(1);
    const SDL_Vertex &centre = captured_vertex(nut, 0);
    const SDL_Vertex &corner = captured_vertex(nut, 1);
    EXPECT_NEAR(centre.position.x, 400.0f + 3.0f * 20.0f, 1e-3f);
    EXPECT_NEAR(centre.position.y, 300.0f + 4.0f * 20.0f, 1e-3f);
    EXPECT_NEAR(std::hypot(corner.position.x - centre.position.x, corner.position.y - centre.position.y),
                0.2f * 20.0f * 1.2f, 1e-3f);
}

} // namespace
