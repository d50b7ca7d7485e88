#pragma once
// Helpers for drawing tests: a capture of everything drawn, and a software renderer on a
// memory surface (no window, no display) for tests that read real pixels back.
#include <SDL3/SDL.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "client/client_state.h"
#include "client/draw_sink.h"
#include "client/view.h"

// Captures every draw at an output of w x h for the life of the object.
class CaptureScope {
public:
    explicit CaptureScope(int32_t w = 1280, int32_t h = 720) { sink_capture_begin(w, h); }
    ~CaptureScope() { sink_capture_end(); }
    CaptureScope(const CaptureScope &) = delete;
    CaptureScope &operator=(const CaptureScope &) = delete;
};

inline const DrawRecord &captured(int32_t k)
{
    return sink_capture().records[k];
}

inline int32_t captured_count()
{
    return sink_capture().record_count;
}

inline const SDL_Vertex &captured_vertex(const DrawRecord &record, int32_t k)
{
    return sink_capture().vertices[record.first_vertex + k];
}

inline int32_t captured_index(const DrawRecord &record, int32_t k)
{
    return sink_capture().indices[record.first_index + k];
}

// The records of one kind, in drawing order.
inline std::vector<const DrawRecord *> captured_of(DrawKind kind)
{
    std::vector<const DrawRecord *> found;
    for (int32_t k = 0; k < captured_count(); ++k) {
        if (captured(k).kind == kind) {
            found.push_back(&captured(k));
        }
    }
    return found;
}

// A software renderer drawing into a w x h memory surface, installed as the client's
// renderer with alpha blending, as the application sets it up.
class SoftwareTarget {
public:
    SoftwareTarget(int w, int h)
    {
        surface_ = SDL_CreateSurface(w, h, SDL_PIXELFORMAT_XRGB8888);
        if (surface_ != nullptr) {
            target_ = SDL_CreateSoftwareRenderer(surface_);
        }
        if (target_ != nullptr) {
            SDL_SetRenderDrawBlendMode(target_, SDL_BLENDMODE_BLEND);
        }
        saved_ = renderer;
        renderer = target_;
    }
    ~SoftwareTarget()
    {
        renderer = saved_;
        if (target_ != nullptr) {
            SDL_DestroyRenderer(target_);
        }
        if (surface_ != nullptr) {
            SDL_DestroySurface(surface_);
        }
    }
    SoftwareTarget(const SoftwareTarget &) = delete;
    SoftwareTarget &operator=(const SoftwareTarget &) = delete;

    bool ok() const { return target_ != nullptr; }
    SDL_Renderer *target() const { return target_; }
    // Everything drawn so far, as an RGBA32 surface the caller destroys.
    SDL_Surface *read_back() const
    {
        SDL_Surface *pixels = SDL_RenderReadPixels(target_, nullptr);
        if (pixels == nullptr) {
            return nullptr;
        }
        SDL_Surface *converted = SDL_ConvertSurface(pixels, SDL_PIXELFORMAT_RGBA32);
        SDL_DestroySurface(pixels);
        return converted;
    }

private:
    SDL_Surface *surface_ = nullptr;
    SDL_Renderer *target_ = nullptr;
    SDL_Renderer *saved_ = nullptr;
};

struct Rgba {
    uint8_t r, g, b, a;
};

inline Rgba pixel_at(const SDL_Surface *surface, int x, int y)
{
    const uint8_t *p = static_cast<const uint8_t *>(surface->pixels) + y * surface->pitch + x * 4;
    return Rgba{p[0], p[1], p[2], p[3]};
}
