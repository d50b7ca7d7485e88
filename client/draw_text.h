#pragma once
// All text: SDL's 8 x 8 debug font scaled to `size` pixels, with a drop shadow.
#include <SDL3/SDL_pixels.h>

// (x, y) in pixels: the top edge, and the left edge or, when centred, the horizontal centre
// (every byte counts as one glyph). size must be above 0.
void draw_text(float x, float y, float size, const SDL_FColor *colour, const char *text, bool centred);
