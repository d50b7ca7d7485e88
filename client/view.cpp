/*
 * Holds the shared view and zooms it about a point that keeps its screen pixel.
 */
#include "client/view.h"

View view = {0.0f, 0.0f, 0.0f};

View zoom_view_about(float x, float y, float z)
{
    const View saved = view;
    // Keeps x on its pixel: x·s·z + ox + x·s·(1 − z) equals the old x·s + ox.
    view.offset_x += x * view.scale * (1.0f - z);
    view.offset_y += y * view.scale * (1.0f - z);
    view.scale *= z;
    return saved;
}
