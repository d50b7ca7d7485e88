#pragma once
// The one way out of all drawing: every shape, text and rectangle goes through these calls,
// which hand it to the renderer or, while a capture is on, record it in fixed storage for a
// test or a benchmark to read. Main thread only.
#include <SDL3/SDL.h>

#include <cstdint>

enum class DrawKind : uint8_t {
    geometry,  // triangles without a texture
    text,      // debug-font text with its drop shadow
    fill_rect, // filled rectangle, or the whole target
    rect,      // rectangle outline
    clear,     // the whole target cleared
};

struct DrawRecord {
    DrawKind kind;
    SDL_FColor colour; // text, rectangles and clear; geometry carries its colour per vertex
    // geometry: a range of the capture's vertices and indices
    int32_t first_vertex, vertex_count;
    int32_t first_index, index_count;
    // rectangles; whole_target for a fill without a rectangle
    SDL_FRect rect;
    bool whole_target;
    // text: left and top edge in pixels as drawn, glyph height in pixels, the x the caller
    // gave and whether it centred the text there
    float x, y, size, anchor_x;
    bool centred;
    const char *text; // NUL-terminated, inside the capture's text storage
};

constexpr int32_t CAPTURE_MAX_RECORDS = 16384;
constexpr int32_t CAPTURE_MAX_VERTICES = 1 << 17;
constexpr int32_t CAPTURE_MAX_INDICES = 1 << 18;
constexpr int32_t CAPTURE_MAX_TEXT = 1 << 16;

struct DrawCapture {
    DrawRecord records[CAPTURE_MAX_RECORDS];
    int32_t record_count;
    SDL_Vertex vertices[CAPTURE_MAX_VERTICES];
    int32_t vertex_count;
    int32_t indices[CAPTURE_MAX_INDICES];
    int32_t index_count;
    char text[CAPTURE_MAX_TEXT];
    int32_t text_used;
    bool overflowed; // some draw did not fit and was dropped
};

// Switches every draw to the capture, emptied, with an output of w x h pixels.
void sink_capture_begin(int32_t w, int32_t h);
// Empties the capture and keeps capturing (one frame after another).
void sink_capture_reset();
// Back to the renderer.
void sink_capture_end();
bool sink_capturing();
const DrawCapture &sink_capture();

// The output size in pixels: the renderer's, or the capture's. 0 x 0 without either.
void sink_output_size(int32_t *w, int32_t *h);

void sink_geometry(const SDL_Vertex *vertices, int32_t vertex_count, const int32_t *indices, int32_t index_count);
// Text at (x, y), its top-left corner in pixels, glyphs `size` pixels high and wide: the
// debug font scaled by size / 8, a black shadow one font pixel right and down at 0.6 of the
// colour's alpha, then the text; the render scale ends at 1 and the draw colour at `colour`.
// anchor_x and centred only describe the call for a capture.
void sink_text(float x, float y, float size, const SDL_FColor &colour, const char *text, float anchor_x, bool centred);
// A filled rectangle in pixels; nullptr fills the whole target.
void sink_fill_rect(const SDL_FRect *rect, const SDL_FColor &colour);
void sink_rect(const SDL_FRect &rect, const SDL_FColor &colour);
void sink_clear(const SDL_FColor &colour);
