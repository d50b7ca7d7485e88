/*
 * Routes every draw either to the SDL renderer or, while capturing, into one static DrawCapture;
 * the `capturing` flag picks the branch in each sink call. Captured geometry and text are copied
 * into the capture's pools, and next_record appends a record that points into them.
 * sink_capture_end only clears the flag, so what was recorded stays readable through sink_capture
 * until the next begin or reset.
 */
#include "client/draw_sink.h"

#include "client/client_state.h"

namespace {

bool capturing = false;
int32_t capture_w = 0;
int32_t capture_h = 0;
// Static storage for a structure this large: 2^17 vertices, 2^18 indices and 16384 records.
DrawCapture capture;

DrawRecord *next_record(DrawKind kind, const SDL_FColor &colour)
{
    // When the records are full, the overflow flag is set and nullptr tells the caller to drop the
    // draw.
    if (capture.record_count >= CAPTURE_MAX_RECORDS) {
        capture.overflowed = true;
        return nullptr;
    }
    DrawRecord &record = capture.records[capture.record_count++];
    // Zeroes the reused slot so the fields of other kinds read 0.
    record = DrawRecord{};
    record.kind = kind;
    record.colour = colour;
    return &record;
}

void capture_geometry(const SDL_Vertex *vertices, int32_t vertex_count, const int32_t *indices, int32_t index_count)
{
    // Compares against the space left instead of adding counts, so large counts cannot overflow
    // the check. Negative counts are rejected as well. A rejected draw records nothing.
    if (vertex_count < 0 || index_count < 0 || vertex_count > CAPTURE_MAX_VERTICES - capture.vertex_count ||
        index_count > CAPTURE_MAX_INDICES - capture.index_count) {
        capture.overflowed = true;
        return;
    }
    // Geometry records get a transparent colour, since each vertex carries its own colour.
    DrawRecord *record = next_record(DrawKind::geometry, SDL_FColor{0, 0, 0, 0});
    if (record == nullptr) {
        return;
    }
    record->first_vertex = capture.vertex_count;
    record->vertex_count = vertex_count;
    record->first_index = capture.index_count;
    record->index_count = index_count;
    // Copies the data because callers pass arrays on their own stack.
    SDL_memcpy(capture.vertices + capture.vertex_count, vertices, sizeof(SDL_Vertex) * size_t(vertex_count));
    SDL_memcpy(capture.indices + capture.index_count, indices, sizeof(int32_t) * size_t(index_count));
    capture.vertex_count += vertex_count;
    capture.index_count += index_count;
}

void capture_text(float x, float y, float size, const SDL_FColor &colour, const char *text, float anchor_x,
                  bool centred)
{
    const int32_t length = int32_t(SDL_strlen(text));
    // length + 1 leaves room for the NUL; texts are packed end to end.
    if (length + 1 > CAPTURE_MAX_TEXT - capture.text_used) {
        capture.overflowed = true;
        return;
    }
    DrawRecord *record = next_record(DrawKind::text, colour);
    if (record == nullptr) {
        return;
    }
    char *stored = capture.text + capture.text_used;
    // The stored pointer stays valid until the next reset empties the text pool.
    SDL_memcpy(stored, text, size_t(length) + 1);
    capture.text_used += length + 1;
    record->x = x;
    record->y = y;
    record->size = size;
    record->anchor_x = anchor_x;
    record->centred = centred;
    record->text = stored;
}

} // namespace

void sink_capture_begin(int32_t w, int32_t h)
{
    capturing = true;
    capture_w = w;
    capture_h = h;
    sink_capture_reset();
}

void sink_capture_reset()
{
    capture.record_count = 0;
    capture.vertex_count = 0;
    capture.index_count = 0;
    capture.text_used = 0;
    capture.overflowed = false;
}

void sink_capture_end()
{
    capturing = false;
}

bool sink_capturing()
{
    return capturing;
}

const DrawCapture &sink_capture()
{
    return capture;
}

// Both outputs are zeroed first, so a missing renderer or a failed query gives 0 x 0.
void sink_output_size(int32_t *w, int32_t *h)
{
    *w = 0;
    *h = 0;
    if (capturing) {
        *w = capture_w;
        *h = capture_h;
        return;
    }
    int iw = 0;
    int ih = 0;
    if (renderer != nullptr && SDL_GetRenderOutputSize(renderer, &iw, &ih)) {
        *w = iw;
        *h = ih;
    }
}

void sink_geometry(const SDL_Vertex *vertices, int32_t vertex_count, const int32_t *indices, int32_t index_count)
{
    if (capturing) {
        capture_geometry(vertices, vertex_count, indices, index_count);
        return;
    }
    SDL_RenderGeometry(renderer, nullptr, vertices, vertex_count, indices, index_count);
}

void sink_text(float x, float y, float size, const SDL_FColor &colour, const char *text, float anchor_x, bool centred)
{
    if (capturing) {
        capture_text(x, y, size, colour, text, anchor_x, centred);
        return;
    }
    // The debug font is 8 pixels, so a scale of size/8 makes glyphs `size` pixels. Positions are
    // divided by s because the render scale multiplies coordinates.
    const float s = size * 0.125f;
    SDL_SetRenderScale(renderer, s, s);
    SDL_SetRenderDrawColorFloat(renderer, 0.0f, 0.0f, 0.0f, 0.6f * colour.a);
    // The shadow sits one scaled font pixel right and down, and is drawn first so the text covers
    // it.
    SDL_RenderDebugText(renderer, x / s + 1.0f, y / s + 1.0f, text);
    SDL_SetRenderDrawColorFloat(renderer, colour.r, colour.g, colour.b, colour.a);
    SDL_RenderDebugText(renderer, x / s, y / s, text);
    // Restores unit scale so that later geometry and rectangles are not scaled.
    SDL_SetRenderScale(renderer, 1.0f, 1.0f);
}

void sink_fill_rect(const SDL_FRect *rect, const SDL_FColor &colour)
{
    if (capturing) {
        DrawRecord *record = next_record(DrawKind::fill_rect, colour);
        if (record != nullptr) {
            record->whole_target = rect == nullptr;
            // A null rectangle is recorded as the full capture size, w x h.
            record->rect = rect != nullptr ? *rect : SDL_FRect{0, 0, float(capture_w), float(capture_h)};
        }
        return;
    }
    SDL_SetRenderDrawColorFloat(renderer, colour.r, colour.g, colour.b, colour.a);
    SDL_RenderFillRect(renderer, rect);
}

void sink_rect(const SDL_FRect &rect, const SDL_FColor &colour)
{
    if (capturing) {
        DrawRecord *record = next_record(DrawKind::rect, colour);
        if (record != nullptr) {
            record->rect = rect;
        }
        return;
    }
    SDL_SetRenderDrawColorFloat(renderer, colour.r, colour.g, colour.b, colour.a);
    SDL_RenderRect(renderer, &rect);
}

void sink_clear(const SDL_FColor &colour)
{
    if (capturing) {
        // A clear stores only its colour; a full record table just sets the overflow flag.
        next_record(DrawKind::clear, colour);
        return;
    }
    SDL_SetRenderDrawColorFloat(renderer, colour.r, colour.g, colour.b, colour.a);
    SDL_RenderClear(renderer);
}
