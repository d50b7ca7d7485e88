// The primitives' vertex and index layouts, the view transform and its zoom, and text
// placement, read from the capture; the text shadow from real pixels.
#include <cmath>

#include "client/draw_primitives.h"
#include "client/draw_text.h"
#include "draw_fixture.h"

namespace {

// Single-precision pi, used to build rotation angles and arc spans in screen-space radians.
constexpr float PI_F = 3.14159265f;
// Every channel is exactly 1, so the tests can compare vertex colour red against 1.0f without a
// tolerance.
const SDL_FColor WHITE = {1, 1, 1, 1};

// Each test starts from the identity view, so screen positions equal world positions unless the
// test sets its own. The braced View order is offset_y, offset_x, scale: View{50, 20, 10} maps
// world (x, y) to (10x + 20, 10y + 50).
class DrawPrimitives : public ::testing::Test {
protected:
    void SetUp() override { view = View{0.0f, 0.0f, 1.0f}; }
    CaptureScope capture_;
};

// Every index of every geometry call names one of its own vertices, three per triangle.
void expect_indices_in_range()
{
    // Only geometry records are checked, and the check covers every geometry record captured since
    // the last reset. Cases reset the capture first, so they check only their own call.
    for (const DrawRecord *record : captured_of(DrawKind::geometry)) {
        EXPECT_EQ(record->index_count % 3, 0);
        for (int32_t k = 0; k < record->index_count; ++k) {
            EXPECT_GE(captured_index(*record, k), 0);
            EXPECT_LT(captured_index(*record, k), record->vertex_count);
        }
    }
}

// The tolerance is 1e-3 screen pixels, which absorbs float rounding in the cos/sin corner maths.
void expect_at(const SDL_Vertex &vertex, float x, float y)
{
    EXPECT_NEAR(vertex.position.x, x, 1e-3f);
    EXPECT_NEAR(vertex.position.y, y, 1e-3f);
}

// The counts show how each fan is built. Most filled shapes are one centre vertex plus their
// corners, with one triangle per corner: octagon 1 + 8 vertices and 8 × 3 indices, and ellipse 1 +
// 32 and 32 × 3. The line is a single quad: 4 corners and two triangles.
TEST_F(DrawPrimitives, ShapesHaveTheirVertexAndIndexCounts)
{
    struct Case {
        const char *shape;
        void (*draw)();
        int32_t vertices, indices;
    };
    const Case cases[] = {
        {"line", [] { draw_line(0, 0, 1, 1, 0.1f, &WHITE); }, 4, 6},
        {"ellipse", [] { draw_ellipse(0, 0, 1, 0.5f, 0.3f, &WHITE); }, 33, 96},
        {"octagon", [] { draw_octagon(0, 0, 1, 0, &WHITE); }, 9, 24},
        {"hexagon", [] { draw_hexagon(0, 0, 1, 0, &WHITE); }, 7, 18},
        {"triangle", [] { draw_triangle(0, 0, &WHITE); }, 4, 9},
        {"square", [] { draw_square(0, 0, 0, &WHITE); }, 5, 12},
    };
    for (const Case &c : cases) {
        // Resetting per case makes captured(0) this case's only call, so the count of 1 shows each
        // shape takes exactly one draw call.
        sink_capture_reset();
        c.draw();
        ASSERT_EQ(captured_count(), 1) << c.shape;
        EXPECT_EQ(captured(0).vertex_count, c.vertices) << c.shape;
        EXPECT_EQ(captured(0).index_count, c.indices) << c.shape;
        expect_indices_in_range();
        for (int32_t k = 0; k < c.vertices; ++k) {
            const SDL_Vertex &vertex = captured_vertex(captured(0), k);
            // Each vertex carries the given colour and a zero texture coordinate, so the shapes
            // are untextured solid fills.
            EXPECT_EQ(vertex.color.r, 1.0f);
            EXPECT_EQ(vertex.tex_coord.x, 0.0f);
        }
    }
}

// The segment count is proportional to the span's size at 48 per full turn, clamped to 2..48. For
// example, 1.0 to 5.5 spans 4.5 rad, which is 4.5 / 2π × 48 ≈ 34.4, giving 34. The reversed 5.5 to
// 1.0 also gives 34, so only the magnitude counts. A span of 0.1 rad (≈0.76) rises to 2, as do a
// zero span and a NaN end. 3π and 1000 rad both cap at 48.
TEST_F(DrawPrimitives, ArcSegmentsFollowTheSpan)
{
    struct Case {
        float angle0, angle1;
        int segments;
    };
    const Case cases[] = {
        {0.0f, 0.1f, 2},         {0.0f, 6.2831855f, 48}, {1.0f, 5.5f, 34},
        {0.0f, 3.0f * PI_F, 48}, {5.5f, 1.0f, 34},       {0.0f, PI_F, 24},
        {2.0f, 2.0f, 2},         {0.0f, 1000.0f, 48},    {0.0f, PI_F / 12.0f, 2},
        {0.0f, NAN, 2},          {0.0f, 0.2618f, 2},     {-1.5708f, 0.5f * 6.2831855f - 1.5708f, 24},
    };
    for (const Case &c : cases) {
        sink_capture_reset();
        draw_arc(0, 0, 1, 0.1f, c.angle0, c.angle1, &WHITE);
        ASSERT_EQ(captured_count(), 1);
        // Each segment adds one outer/inner vertex pair to a starting pair, hence 2s + 2 vertices,
        // and two triangles of 6 indices.
        EXPECT_EQ(captured(0).vertex_count, 2 * c.segments + 2) << c.angle0 << " to " << c.angle1;
        EXPECT_EQ(captured(0).index_count, 6 * c.segments) << c.angle0 << " to " << c.angle1;
        expect_indices_in_range();
    }
}

// Offset x is 200, offset y is 100 and scale is 10. The centre (1, 2), radius 3 and width 0.4 give
// an outer radius of 3.2 and an inner radius of 2.8. Even vertices are on the outer edge and odd
// ones on the inner edge, starting at angle0 = 0.
TEST_F(DrawPrimitives, ArcBandRunsOuterThenInnerInTheSpansDirection)
{
    view = View{100.0f, 200.0f, 10.0f};
    draw_arc(1, 2, 3, 0.4f, 0.0f, -PI_F, &WHITE); // 24 segments, running anticlockwise
    const DrawRecord &arc = captured(0);
    ASSERT_EQ(arc.vertex_count, 50);
    expect_at(captured_vertex(arc, 0), 200 + 10 * (1 + 3.2f), 100 + 10 * 2);
    expect_at(captured_vertex(arc, 1), 200 + 10 * (1 + 2.8f), 100 + 10 * 2);
    // The next pair lies a 24th of a half turn towards negative angles: up the screen.
    const float phi = -PI_F / 24.0f;
    // A negative angle has a negative sine, so the y value drops, which is up the screen because
    // screen y grows downwards.
    expect_at(captured_vertex(arc, 2), 200 + 10 * (1 + 3.2f * std::cos(phi)), 100 + 10 * (2 + 3.2f * std::sin(phi)));
    // The last vertex (49) is the inner one at −π. Its x value is 1 − 2.8 world units and its y
    // value is back on the centre line.
    expect_at(captured_vertex(arc, 49), 200 + 10 * (1 - 2.8f), 100 + 10 * 2);
    // The first quad between pairs (0, 1) and (2, 3) is split into triangles (0, 1, 2) and (1, 3,
    // 2).
    const int32_t first_pair[6] = {0, 1, 2, 1, 3, 2};
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(captured_index(arc, k), first_pair[k]);
    }
}

// Offset x is 20, offset y is 50 and scale is 10. The world point (1, 2) lands at pixel (30, 70),
// and a radius of 0.5 is 5 px.
TEST_F(DrawPrimitives, CornersLieWhereTheShapesPutThem)
{
    view = View{50.0f, 20.0f, 10.0f}; // screen = world * 10 + (20, 50)
    draw_octagon(1, 2, 0.5f, 0, &WHITE);
    // A rotation of π/2 turns the hexagon's first corner straight down, to (30, 75).
    draw_hexagon(1, 2, 0.5f, PI_F / 2, &WHITE);
    // These shapes take no size argument. The triangle's corners lie 0.12 world units (1.2 px)
    // from the centre, with the first one pointing up. The other two sit at 1.2·cos 30° ≈ 1.039 px
    // to either side and 0.6 px down.
    draw_triangle(0, 0, &WHITE);
    // The square's first corner lies 1.2 px from the centre along the π/4 diagonal: 1.2 × cos 45°
    // ≈ 0.8485 on each axis.
    draw_square(0, 0, PI_F / 4, &WHITE);
    // With rx 2, ry 1 and a turn of π/2, rim vertex 1 lies 20 px down. Vertex 9 is 8 of the 32 rim
    // steps on, a quarter turn, where ry puts it 10 px left. Vertex 17 lies 20 px up.
    draw_ellipse(0, 0, 2, 1, PI_F / 2, &WHITE);
    ASSERT_EQ(captured_count(), 5);
    const DrawRecord &octagon = captured(0);
    expect_at(captured_vertex(octagon, 0), 30, 70);
    expect_at(captured_vertex(octagon, 1), 35, 70); // first corner along the angle
    expect_at(captured_vertex(octagon, 3), 30, 75); // a quarter turn on: down the screen
    EXPECT_EQ(captured_index(octagon, 21), 0);      // closing triangle (0, 8, 1)
    EXPECT_EQ(captured_index(octagon, 22), 8);
    EXPECT_EQ(captured_index(octagon, 23), 1);
    expect_at(captured_vertex(captured(1), 1), 30, 75);
    const DrawRecord &triangle = captured(2);
    expect_at(captured_vertex(triangle, 1), 20, 50 - 1.2f);
    expect_at(captured_vertex(triangle, 2), 20 + 1.039f, 50 + 0.6f);
    expect_at(captured_vertex(triangle, 3), 20 - 1.039f, 50 + 0.6f);
    expect_at(captured_vertex(captured(3), 1), 20 + 0.8485f, 50 + 0.8485f);
    const DrawRecord &ellipse = captured(4);
    expect_at(captured_vertex(ellipse, 1), 20, 70);  // rx along the turned angle
    expect_at(captured_vertex(ellipse, 9), 10, 50);  // a quarter of the rim on: ry across it
    expect_at(captured_vertex(ellipse, 17), 20, 30); // half way: rx the other way
    // The last triangle's final index goes back to rim vertex 1, which closes the ellipse's fan.
    EXPECT_EQ(captured_index(ellipse, 95), 1);
    expect_indices_in_range();
}

// Running from (1, 1) to (4, 1) with width 0.5 at scale 10, the corners sit at y values of 1 ±
// 0.25, which is 12.5 and 7.5 px. Their x values are exactly the endpoints, so nothing extends
// past the ends. The order runs start and end on one side, then end and start on the other.
TEST_F(DrawPrimitives, LineIsABandOfItsWidthWithSquareEnds)
{
    view = View{0.0f, 0.0f, 10.0f};
    draw_line(1, 1, 4, 1, 0.5f, &WHITE);
    const DrawRecord &line = captured(0);
    expect_at(captured_vertex(line, 0), 10, 12.5f);
    expect_at(captured_vertex(line, 1), 40, 12.5f);
    expect_at(captured_vertex(line, 2), 40, 7.5f);
    expect_at(captured_vertex(line, 3), 10, 7.5f);

    sink_capture_reset();
    // With no direction to take a normal from, the corners must still be finite rather than NaN,
    // and all four collapse onto the point (20, 30).
    draw_line(2, 3, 2, 3, 0.5f, &WHITE); // zero length: all corners on the point
    const DrawRecord &dot = captured(0);
    for (int k = 0; k < 4; ++k) {
        EXPECT_TRUE(std::isfinite(captured_vertex(dot, k).position.x));
        expect_at(captured_vertex(dot, k), 20, 30);
    }
}

// Offset x is 640, offset y is 360 and scale is 26. The zoom leaves world (3, −2) on its old
// pixel, 640 + 78 and 360 − 52, and multiplies the scale by 1.2. It returns the previous view,
// which the caller assigns back.
TEST_F(DrawPrimitives, ZoomAboutAPointKeepsItsPixelAndGrowsTheRest)
{
    view = View{360.0f, 640.0f, 26.0f};
    const View before = view;
    const View saved = zoom_view_about(3.0f, -2.0f, 1.2f);
    EXPECT_NEAR(view_x(3.0f), before.offset_x + 3.0f * 26.0f, 1e-3f);
    EXPECT_NEAR(view_y(-2.0f), before.offset_y - 2.0f * 26.0f, 1e-3f);
    draw_octagon(3.0f, -2.0f, 0.5f, 0, &WHITE);
    // Assigning the returned view must restore each field exactly, not just nearly.
    view = saved;
    EXPECT_EQ(view.scale, before.scale);
    EXPECT_EQ(view.offset_x, before.offset_x);
    EXPECT_EQ(view.offset_y, before.offset_y);
    const DrawRecord &octagon = captured(0);
    const float corner_dx = captured_vertex(octagon, 1).position.x - captured_vertex(octagon, 0).position.x;
    // The octagon's corner is 0.5 world units from its centre at the zoomed scale: 0.5 × 26 × 1.2
    // = 15.6 px.
    EXPECT_NEAR(corner_dx, 0.5f * 26.0f * 1.2f, 1e-3f);
}

// Each glyph is `size` wide, so a centred string's left edge is x − length × size / 2. For
// example, "abc" at 16 is 48 px wide, giving 100 − 24 = 76. Uncentred text keeps x as its left
// edge, and the empty string leaves x unchanged. The record keeps the given x separately as
// anchor_x.
TEST_F(DrawPrimitives, TextIsPlacedByItsLeftEdgeOrCentre)
{
    struct Case {
        const char *text;
        float x, size;
        bool centred;
        float left;
    };
    const Case cases[] = {
        {"abc", 100, 16, true, 76},
        {"abc", 100, 16, false, 100},
        {"Zarvolt", 640, 32, true, 640 - 7 * 16},
        {"", 50, 10, true, 50},
    };
    for (const Case &c : cases) {
        sink_capture_reset();
        const SDL_FColor colour = {1, 0.5f, 0.25f, 0.8f};
        draw_text(c.x, 30, c.size, &colour, c.text, c.centred);
        ASSERT_EQ(captured_count(), 1);
        const DrawRecord &text = captured(0);
        EXPECT_EQ(text.kind, DrawKind::text);
        EXPECT_FLOAT_EQ(text.x, c.left) << c.text;
        EXPECT_EQ(text.y, 30.0f);
        EXPECT_EQ(text.size, c.size);
        EXPECT_EQ(text.anchor_x, c.x);
        EXPECT_EQ(text.centred, c.centred);
        EXPECT_EQ(text.colour.g, 0.5f);
        EXPECT_STREQ(text.text, c.text);
    }
}

// The text is drawn on a real 64 × 32 software target cleared to white. The red "I" is 16 px tall,
// with 8 font pixels per glyph height.
TEST(DrawTextPixels, ShadowSitsOneFontPixelRightAndDownAndScaleEndsAtOne)
{
    SoftwareTarget target(64, 32);
    ASSERT_TRUE(target.ok()) << SDL_GetError();
    SDL_SetRenderDrawColor(target.target(), 255, 255, 255, 255);
    SDL_RenderClear(target.target());
    const SDL_FColor red = {1, 0, 0, 1};
    draw_text(4, 4, 16, &red, "I", false); // glyphs 16 px: one font pixel is 2 px
    float sx = 0, sy = 0;
    // Drawing text must leave the renderer's scale back at 1, or later drawing would be scaled
    // too.
    SDL_GetRenderScale(target.target(), &sx, &sy);
    EXPECT_EQ(sx, 1.0f);
    EXPECT_EQ(sy, 1.0f);
    SDL_Surface *pixels = target.read_back();
    ASSERT_NE(pixels, nullptr);
    // Find the text's red pixels; every one has a shadow 2 px right and down unless the
    // text covers that pixel itself, and the shadow is black at 0.6 over white.
    int red_pixels = 0, shadows = 0;
    // The bounds stop 2 px short of each edge so that the shadow pixel at (x + 2, y + 2) is always
    // inside the surface.
    for (int y = 0; y + 2 < 32; ++y) {
        for (int x = 0; x + 2 < 64; ++x) {
            const Rgba p = pixel_at(pixels, x, y);
            if (p.r != 255 || p.g != 0) {
                continue;
            }
            ++red_pixels;
            const Rgba shadow = pixel_at(pixels, x + 2, y + 2);
            // A grey pixel is taken to be shadow, while a pixel that is not grey is covered by the
            // red text itself. Black at 0.6 over white leaves 255 × 0.4 = 102.
            if (shadow.r == shadow.g && shadow.g == shadow.b) {
                EXPECT_NEAR(shadow.r, 102, 2) << x << "," << y;
                ++shadows;
            }
        }
    }
    EXPECT_GT(red_pixels, 10);
    EXPECT_GT(shadows, 0);
    // Nothing above or left of the text's top-left corner.
    const Rgba corner = pixel_at(pixels, 3, 3);
    EXPECT_EQ(corner.g, 255);
    // The surface returned by read_back is released here by the test.
    SDL_DestroySurface(pixels);
}

} // namespace
