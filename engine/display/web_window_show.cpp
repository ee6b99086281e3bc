// The page's window surface (SDL's, bytes R, G, B and a spare byte, as the canvas's pixels are) goes
// to the canvas rectangle by rectangle: one ImageData over the surface's bytes in the wasm heap
// and one putImageData of each changed rectangle from it. SDL's own update copies the whole
// surface and sets every alpha byte in JavaScript before one putImageData of the whole canvas,
// which cost most of a frame at desktop sizes.
#include <emscripten.h>

#include <cstdint>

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

void showWindowRects(SDL_Window* window, SDL_Surface* surface, const SDL_Rect* rects, int count) {
    const bool rgbx = surface && surface->format->BytesPerPixel == 4 && surface->format->Rmask == 0xff &&
                      surface->format->Gmask == 0xff00 && surface->format->Bmask == 0xff0000 &&
                      surface->pitch == surface->w * 4;
    if (rgbx) {
        // The canvas blends what it is given: every pixel shown is made opaque first.
        auto* px = static_cast<uint32_t*>(surface->pixels);
        const SDL_Rect all{0, 0, surface->w, surface->h};
        for (int i = 0; i < count; ++i) {
            SDL_Rect r;
            if (!SDL_IntersectRect(&rects[i], &all, &r)) continue;
            for (int y = r.y; y < r.y + r.h; ++y) {
                uint32_t* row = px + size_t(y) * size_t(surface->w) + size_t(r.x);
                for (int x = 0; x < r.w; ++x) row[x] |= 0xff000000u;
            }
        }
        if (quillow_show_rects(static_cast<uint8_t*>(surface->pixels), surface->w, surface->h,
                               reinterpret_cast<const int*>(rects), count))
            return;
    }
    SDL_UpdateWindowSurfaceRects(window, rects, count);
}

}  // namespace engine
