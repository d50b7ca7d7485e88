/*
 * Builds every flat shape from triangles. Each function works out world-space points, maps them to
 * the screen in vertex_at, fills vertex and index arrays on its own stack and passes both to
 * sink_geometry in a single call. Ellipses and regular polygons are fans about a centre, lines are
 * quads, and arcs are rows of quads between an outer and an inner radius. No state is kept between
 * calls.
 */
#include "client/draw_primitives.h"

#include <cmath>

#include "client/draw_sink.h"
#include "client/view.h"

namespace {

// The float closest to two pi.
constexpr float TWO_PI = 6.2831855f;
// This also sizes draw_arc's stack arrays, so arc_segment_count must never return more than this.
constexpr int ARC_MAX_SEGMENTS = 48;
constexpr int ELLIPSE_POINTS = 32;
constexpr float MARK_RADIUS = 0.12f; // draw_triangle and draw_square

SDL_Vertex vertex_at(float world_x, float world_y, const SDL_FColor *colour)
{
    // The texture coordinates stay zero because sink_geometry draws without a texture.
    return SDL_Vertex{{view_x(world_x), view_y(world_y)}, *colour, {0.0f, 0.0f}};
}

// A fan about the centre: vertex 0 the centre, corners 1..corners at angle + k * step
// (distance `radius`), triangles (0, k, k + 1) closing back to corner 1.
template <int corners>
void draw_fan(float cx, float cy, float radius, float angle, float step, const SDL_FColor *colour)
{
    SDL_Vertex vertices[corners + 1];
    int32_t indices[corners * 3];
    vertices[0] = vertex_at(cx, cy, colour);
    for (int k = 0; k < corners; ++k) {
        const float phi = angle + float(k) * step;
        vertices[k + 1] = vertex_at(cx + radius * std::cos(phi), cy + radius * std::sin(phi), colour);
        indices[3 * k] = 0;
        indices[3 * k + 1] = k + 1;
        // The last triangle wraps back to corner 1. With three corners the triangles are (0,1,2),
        // (0,2,3) and (0,3,1).
        indices[3 * k + 2] = (k + 1) % corners + 1;
    }
    sink_geometry(vertices, corners + 1, indices, corners * 3);
}

} // namespace

int arc_segment_count(float span)
{
    // A full turn is worth 48 segments. A span of pi gives h = 24 and so 24 segments. A span of
    // 0.1 gives h of about 0.76, which falls to the minimum of 2.
    const float h = std::fabs(span) * 48.0f / TWO_PI;
    // Any comparison with NaN is false, so the negation sends a NaN span here as well.
    if (!(h >= 2.0f)) { // also a span that is not a number
        return 2;
    }
    if (h >= float(ARC_MAX_SEGMENTS)) {
        return ARC_MAX_SEGMENTS;
    }
    // Truncates toward zero: h = 24.9 gives 24 segments.
    return int(h);
}

void draw_line(float x1, float y1, float x2, float y2, float width, const SDL_FColor *colour)
{
    const float dx = x2 - x1;
    const float dy = y2 - y1;
    // The tiny addition keeps the division finite when both points coincide; the side offset then
    // comes out zero and the quad has no area.
    const float len = std::sqrt(dx * dx + dy * dy) + 0.000001f;
    // The direction (dx, dy) turned by 90 degrees and scaled to half the width, so the band spans
    // width/2 on each side of the segment.
    const float side_x = -dy / len * width / 2.0f;
    const float side_y = dx / len * width / 2.0f;
    const SDL_Vertex vertices[4] = {
        vertex_at(x1 + side_x, y1 + side_y, colour),
        vertex_at(x2 + side_x, y2 + side_y, colour),
        vertex_at(x2 - side_x, y2 - side_y, colour),
        vertex_at(x1 - side_x, y1 - side_y, colour),
    };
    // Two triangles over corners taken in order round the quad.
    static const int32_t indices[6] = {0, 1, 2, 0, 2, 3};
    sink_geometry(vertices, 4, indices, 6);
}

void draw_ellipse(float cx, float cy, float rx, float ry, float angle, const SDL_FColor *colour)
{
    SDL_Vertex vertices[ELLIPSE_POINTS + 1];
    int32_t indices[ELLIPSE_POINTS * 3];
    const float turn_cos = std::cos(angle);
    const float turn_sin = std::sin(angle);
    vertices[0] = vertex_at(cx, cy, colour);
    for (int k = 0; k < ELLIPSE_POINTS; ++k) {
        const float phi = float(k) * TWO_PI / float(ELLIPSE_POINTS);
        const float u = rx * std::cos(phi);
        const float v = ry * std::sin(phi);
        // Rotates the axis-aligned rim point (u, v) by `angle` about the centre.
        vertices[k + 1] = vertex_at(cx + u * turn_cos - v * turn_sin, cy + u * turn_sin + v * turn_cos, colour);
        indices[3 * k] = 0;
        indices[3 * k + 1] = k + 1;
        indices[3 * k + 2] = (k + 1) % ELLIPSE_POINTS + 1;
    }
    sink_geometry(vertices, ELLIPSE_POINTS + 1, indices, ELLIPSE_POINTS * 3);
}

void draw_arc(float cx, float cy, float radius, float thickness, float angle0, float angle1, const SDL_FColor *colour)
{
    // Sized for the largest n of 48: 2n + 2 = 98 vertices and 6n = 288 indices.
    SDL_Vertex vertices[2 * ARC_MAX_SEGMENTS + 2];
    int32_t indices[6 * ARC_MAX_SEGMENTS];
    const float span = angle1 - angle0;
    const int n = arc_segment_count(span);
    const float outer = radius + thickness / 2.0f;
    const float inner = radius - thickness / 2.0f;
    // n + 1 outer/inner pairs, so that i = n lands exactly on angle1.
    for (int i = 0; i <= n; ++i) {
        const float phi = angle0 + float(i) * span / float(n);
        const float c = std::cos(phi);
        const float s = std::sin(phi);
        vertices[2 * i] = vertex_at(cx + outer * c, cy + outer * s, colour);
        vertices[2 * i + 1] = vertex_at(cx + inner * c, cy + inner * s, colour);
    }
    // Segment k joins pair k to pair k + 1 with two triangles. Outer points have even indices and
    // inner points odd ones.
    for (int k = 0; k < n; ++k) {
        int32_t *triangle_pair = indices + 6 * k;
        triangle_pair[0] = 2 * k;
        triangle_pair[1] = 2 * k + 1;
        triangle_pair[2] = 2 * k + 2;
        triangle_pair[3] = 2 * k + 1;
        triangle_pair[4] = 2 * k + 3;
        triangle_pair[5] = 2 * k + 2;
    }
    sink_geometry(vertices, 2 * n + 2, indices, 6 * n);
}

void draw_octagon(float cx, float cy, float radius, float angle, const SDL_FColor *colour)
{
    // A step of a full turn divided by eight spaces the corners evenly and closes the fan.
    draw_fan<8>(cx, cy, radius, angle, TWO_PI / 8.0f, colour);
}

void draw_hexagon(float cx, float cy, float radius, float angle, const SDL_FColor *colour)
{
    draw_fan<6>(cx, cy, radius, angle, TWO_PI / 6.0f, colour);
}

void draw_triangle(float x, float y, const SDL_FColor *colour)
{
    // Corners at -90, 30 and 150 degrees: pointing up the screen.
    draw_fan<3>(x, y, MARK_RADIUS, -TWO_PI / 4.0f, TWO_PI / 3.0f, colour);
}

void draw_square(float x, float y, float angle, const SDL_FColor *colour)
{
    draw_fan<4>(x, y, MARK_RADIUS, angle, TWO_PI / 4.0f, colour);
}
