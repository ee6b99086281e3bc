#pragma once
#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "engine/display/draw_list.h"
#include "engine/display/pictures.h"

namespace engine {

// What a backend draws with: the pictures, the letterbox's scale and the frame count.
struct DrawContext {
    Pictures& pictures;
    const ContentArea& area;
    uint64_t frame = 0;
};

// One way of putting a frame on an output. The renderer builds each frame's draw list once and
// hands it to its backend: SDL's renderer (a GPU window, or SDL's software renderer in memory as
// the benchmarks' baseline), our software path into a window's own surface, or our software path
// into memory (headless). A web build adds its own.
class RenderBackend {
public:
    virtual ~RenderBackend() = default;
    // "sdl", "own" or "headless": how frames are drawn, for the log.
    virtual const char* name() const = 0;
    // The output's size in pixels as it is now (a window's follows the window).
    virtual void outputSize(int& w, int& h) const = 0;
    // The output changed size: whatever depends on it is made again; pictures stay.
    virtual bool resized(int w, int h) = 0;
    // Draws the list: black letterbox bars, white under the content area where nothing covers
    // it, then the items from list.first, clipped to list.clip.
    virtual void draw(const DrawList& list, DrawContext& ctx) = 0;
    // Draws one object's list on white inside `region` alone and copies those pixels into `out`
    // (ARGB8888, region's size). The next draw() redraws the whole frame.
    virtual bool drawAlone(const DrawList& list, const SDL_Rect& region, DrawContext& ctx, SDL_Surface* out) = 0;
    // Shows the frame; `wait` (may be empty) runs just before it goes on screen.
    virtual void present(const std::function<void()>& wait) = 0;
    // The last frame drawn, as a surface to save (null with a warning when it cannot be read).
    // Freed by the caller when `owned`.
    virtual SDL_Surface* lastFrame(bool& owned) = 0;
    // A picture was freed: anything made from it goes too.
    virtual void forget(uint64_t pictureId) = 0;
    virtual bool vsync() const { return false; }
    // How many textures, sprites and fills the last frame drew.
    virtual size_t drawnLastFrame() const = 0;
    // The bytes a text costs in this backend besides its pixels, in copies of them.
    virtual int textCopies() const { return 0; }
};

// Our software path into a surface in memory of the given size.
std::unique_ptr<RenderBackend> makeHeadlessBackend(int w, int h);
// Our software path straight into the window's surface, showing only the rectangles that changed.
std::unique_ptr<RenderBackend> makeWindowSurfaceBackend(SDL_Window* window);
// SDL's renderer on a window; takes the renderer over.
std::unique_ptr<RenderBackend> makeSdlWindowBackend(SDL_Renderer* renderer, bool vsync);
// SDL's own software renderer drawing everything into memory: the benchmarks' baseline.
std::unique_ptr<RenderBackend> makeSdlMemoryBackend(int w, int h);

}  // namespace engine
