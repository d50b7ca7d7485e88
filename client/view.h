#pragma once
// The one world-to-screen transform: screen = world x scale + offset, the same scale on both
// axes, no rotation (world y grows downwards as screen y does). The frame sets it; a zoom
// about a point changes it around the draws it affects and restores it after.

struct View {
    float offset_y; // px, screen y of world y = 0
    float offset_x; // px, screen x of world x = 0
    float scale;    // px per world unit
};

extern View view;

inline float view_x(float world_x)
{
    return world_x * view.scale + view.offset_x;
}

inline float view_y(float world_y)
{
    return world_y * view.scale + view.offset_y;
}

// Grows everything drawn next by z about the world point (x, y), which keeps its pixel.
// Returns the view as it was, for the caller to put back.
View zoom_view_about(float x, float y, float z);
