/*
 * Turns the caller's anchor into the left edge sink_text needs. For centred text, x moves left by
 * half the text's width, which is 8 font pixels per byte scaled by size/8. "ABC" at size 16 is 48
 * pixels wide and shifts 24.
 */
#include "client/draw_text.h"

#include <SDL3/SDL_stdinc.h>

#include "client/draw_sink.h"

void draw_text(float x, float y, float size, const SDL_FColor *colour, const char *text, bool centred)
{
    const float s = size * 0.125f;
    const float anchor_x = x;
    if (centred) {
        x -= float(SDL_strlen(text)) * 8.0f * s * 0.5f;
    }
    sink_text(x, y, size, *colour, text, anchor_x, centred);
}
