#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "engine/display/stage.h"

struct SDL_Window;

namespace engine {

class Particles;
struct DrawList;

class RenderBackend;
class Pictures;

// Draws the stage with SDL2: each frame is built once as a draw list and handed to one backend
// (render_backend.h): SDL's renderer on a GPU window, our software path straight into a window's
// surface, or our software path into memory headless. Texts go through SDL2_ttf with a font
// registry (font name -> file under assets/fonts/, read from assets/fonts/fonts.json); a missing
// name warns once and falls back to a default font.
class Renderer {
public:
    Renderer();
    ~Renderer();
    // Opens a landscape window of the given size (headless: an off-screen surface of the
    // device's pixel size). Returns false with a message when SDL cannot start.
    bool open(bool headless, int pixelWidth, int pixelHeight, const std::string& title, std::string* error = nullptr);
    void close();
    // The asset folder: pictures in <dir>/images (or in <dir> itself), fonts in <dir>/fonts.
    // Set before open(); the engine gives it from its configuration.
    void setAssetRoot(const std::string& dir) { assets_ = dir; }
    // Recomputes the letterbox when the window changes size. Pictures, prepared copies and texts
    // whose scale stays the same are kept.
    void resize(int pixelWidth, int pixelHeight, ContentArea& area);
    // The output's size in pixels (a high-density window has more pixels than screen points).
    void outputSize(int& w, int& h) const;
    void render(Stage& stage, const Particles* particles);
    bool screenshot(const std::string& pngPath);  // the last rendered frame
    // Draws one object (a group and everything in it) alone, at the device's full resolution and
    // where it stands on screen, and saves the pixels of its screen bounds as a PNG with a clear
    // background. The frame buffer is redrawn by the next render(). False when nothing is drawn.
    bool saveObject(const DisplayObject& object, const std::string& pngPath);
    SDL_Window* window() const { return window_; }
    // How a window's frames are drawn: "sdl" (SDL's renderer, a GPU) or "own" (our software
    // frame, drawn into the window's surface); "headless" without a window.
    const char* drawingPath() const;
    bool presentsWithVsync() const;
    // Called when a window's frame is drawn, just before it is shown (the window loop waits there
    // for the frame's moment); none by default.
    void setPresentWait(std::function<void()> wait) { presentWait_ = std::move(wait); }
    void drawWithSdlOnly();  // benchmarks' baseline: SDL's own software renderer draws everything
    size_t textTextureCount() const;
    size_t textTexturesCreated() const;  // since open(); a frame with no changed text adds none
    // Text pictures stay while their memory fits the budget, least recently drawn dropped first.
    static constexpr size_t kTextBudgetBytes = 16u << 20;
    void setTextBudget(size_t bytes);
    size_t textTextureBytes() const;
    const ContentArea& area() const { return area_; }  // letterbox of the last frame (device pixels)
    size_t texturesRenderedLastFrame() const;

private:
    bool chooseWindowBackend();
    void setWindowIcon();
    void useBackend(std::unique_ptr<RenderBackend> b);
    std::unique_ptr<Pictures> pictures_;
    std::unique_ptr<RenderBackend> backend_;
    std::unique_ptr<DrawList> list_;
    ContentArea area_;
    SDL_Window* window_ = nullptr;
    bool video_ = false;
    int outW_ = 0, outH_ = 0;
    uint64_t frame_ = 0;
    std::string assets_;
    std::function<void()> presentWait_;
};

}  // namespace engine
