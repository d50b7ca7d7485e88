#pragma once
// The shapes of the match: flat-coloured triangles in world units and radians, mapped
// through the view and submitted in one geometry call each. Angles run from +x towards +y,
// which is clockwise on the screen.
#include <SDL3/SDL_pixels.h>

// A band `width` wide from P1 to P2 with square ends at the points.
void draw_line(float x1, float y1, float x2, float y2, float width, const SDL_FColor *colour);
// 32 rim points; the first lies at distance rx in the direction `angle`.
void draw_ellipse(float cx, float cy, float rx, float ry, float angle, const SDL_FColor *colour);
// A band along the circle of `radius` (its middle line) from angle0 to angle1, `thickness`
// wide, in 2 to 48 segments by the span's size.
void draw_arc(float cx, float cy, float radius, float thickness, float angle0, float angle1, const SDL_FColor *colour);
// Regular shapes with the first corner in the direction `angle`.
void draw_octagon(float cx, float cy, float radius, float angle, const SDL_FColor *colour);
void draw_hexagon(float cx, float cy, float radius, float angle, const SDL_FColor *colour);
// Fixed-size marks of radius 0.12: a triangle pointing up the screen, and a square with a
// corner in the direction `angle`.
void draw_triangle(float x, float y, const SDL_FColor *colour);
void draw_square(float x, float y, float angle, const SDL_FColor *colour);

// Segments draw_arc uses for a span (angle1 - angle0).
int arc_segment_count(float span);
