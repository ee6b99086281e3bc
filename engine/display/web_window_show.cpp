// The page's window surface (SDL's, bytes R, G, B and a spare byte, as the canvas's pixels are) goes
// to the canvas rectangle by rectangle: one ImageData over the surface's bytes in the wasm heap
// and one putImageData of each changed rectangle from it. SDL's own update copies the whole
// surface and sets every alpha byte in JavaScript before one putImageData of the whole canvas,
// which cost most of a frame at desktop sizes.
// The game draws its frame in memory in the desktop's order (B, G, R, x): the changed rectangles
// come over in one pass that swaps R and B and makes each pixel opaque (the canvas blends what it
// is given), in place of SDL's general blit followed by a pass of its own for the alpha.
#include <emscripten.h>

#include <cstdint>
#include <cstring>

#include "engine/display/window_show.h"

// clang-format off
EM_JS(int, quillow_show_rects, (uint8_t* pixels, int w, int h, const int* rects, int count), {
    var canvas = Module["canvas"];
    var S = Module.quillowShow || (Module.quillowShow = {});
    if (S.canvas !== canvas) {
        S.canvas = canvas;
        S.ctx = canvas.getContext("2d");
        S.image = null;
    }
    if (!S.ctx) return 0;
    // A view of the heap: made again when the surface moves or the heap grows (a new buffer).
    if (!S.image || S.pixels !== pixels || S.w !== w || S.h !== h || S.image.data.buffer !== HEAPU8.buffer) {
        S.image = new ImageData(new Uint8ClampedArray(HEAPU8.buffer, pixels, w * h * 4), w, h);
        S.pixels = pixels;
        S.w = w;
        S.h = h;
    }
    var r = rects >> 2;
    for (var i = 0; i < count; i++, r += 4) {
        S.ctx.putImageData(S.image, 0, 0, HEAP32[r], HEAP32[r + 1], HEAP32[r + 2], HEAP32[r + 3]);
    }
    return 1;
});
// clang-format on

namespace engine {

namespace {

// R, G, B, x in memory, rows without padding: what one ImageData over the heap can show.
bool canvasOrder(const SDL_Surface* s) {
    return s && s->format->BytesPerPixel == 4 && s->format->Rmask == 0xff && s->format->Gmask == 0xff00 &&
           s->format->Bmask == 0xff0000 && s->pitch == s->w * 4;
}

// One row: 0x00RRGGBB (B, G, R, x in memory) to 0xFFBBGGRR (R, G, B, 255), two pixels at a time.
void convertRow(const uint32_t* from, uint32_t* to, int n) {
    constexpr uint64_t kRB = 0x000000ff000000ffull, kG = 0x0000ff000000ff00ull, kOpaque = 0xff000000ff000000ull;
    int x = 0;
    for (; x + 2 <= n; x += 2) {
        uint64_t v;
        std::memcpy(&v, from + x, 8);
        v = ((v & kRB) << 16) | ((v >> 16) & kRB) | (v & kG) | kOpaque;
        std::memcpy(to + x, &v, 8);
    }
    if (x < n) {
        const uint32_t v = from[x];
        to[x] = ((v & 0xffu) << 16) | ((v >> 16) & 0xffu) | (v & 0xff00u) | 0xff000000u;
    }
}

}  // namespace

void copyFrameRects(SDL_Surface* frame, SDL_Surface* surface, const SDL_Rect* rects, int count) {
    const SDL_Rect all{0, 0, surface->w, surface->h};
    const bool own = canvasOrder(surface) && frame->format->format == SDL_PIXELFORMAT_RGB888 &&
                     frame->w == surface->w && frame->h == surface->h && frame->pitch % 4 == 0;
    for (int i = 0; i < count; ++i) {
        SDL_Rect r;
        if (!SDL_IntersectRect(&rects[i], &all, &r)) continue;
        if (!own) {
            SDL_Rect from = r, to = r;
            SDL_BlitSurface(frame, &from, surface, &to);
            if (!canvasOrder(surface)) continue;
            // SDL leaves the spare byte as it likes: opaque, for the canvas.
            for (int y = r.y; y < r.y + r.h; ++y) {
                uint32_t* row = static_cast<uint32_t*>(surface->pixels) + size_t(y) * size_t(surface->w) + size_t(r.x);
                for (int x = 0; x < r.w; ++x) row[x] |= 0xff000000u;
            }
            continue;
        }
        const size_t fromStride = size_t(frame->pitch) / 4, toStride = size_t(surface->w);
        const auto* src = static_cast<const uint32_t*>(frame->pixels) + size_t(r.y) * fromStride + size_t(r.x);
        auto* dst = static_cast<uint32_t*>(surface->pixels) + size_t(r.y) * toStride + size_t(r.x);
        for (int y = 0; y < r.h; ++y, src += fromStride, dst += toStride) convertRow(src, dst, r.w);
    }
}

void showWindowRects(SDL_Window* window, SDL_Surface* surface, const SDL_Rect* rects, int count) {
    if (canvasOrder(surface) && quillow_show_rects(static_cast<uint8_t*>(surface->pixels), surface->w, surface->h,
                                                   reinterpret_cast<const int*>(rects), count))
        return;
    SDL_UpdateWindowSurfaceRects(window, rects, count);
}

}  // namespace engine
