#include "engine/display/renderer.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "engine/core/log.h"
#include "engine/display/draw_list.h"
#include "engine/display/gpu_devices.h"
#include "engine/display/pictures.h"
#include "engine/display/render_backend.h"
#include "engine/particles/emitter.h"

namespace engine {

Renderer::Renderer() : pictures_(std::make_unique<Pictures>()), list_(std::make_unique<DrawList>()) {}

Renderer::~Renderer() { close(); }

void Renderer::useBackend(std::unique_ptr<RenderBackend> b) {
    backend_ = std::move(b);
    pictures_->onDrop([this](uint64_t id) {
        if (backend_) backend_->forget(id);
    });
    pictures_->setTextCopyFactor(1 + (backend_ ? backend_->textCopies() : 0));
}

bool Renderer::open(bool headless, int pixelWidth, int pixelHeight, const std::string& title, std::string* error) {
    close();
    auto fail = [&](const std::string& what) {
        std::string msg = what + ": " + SDL_GetError();
        if (error) *error = msg;
        logWarn("renderer: " + msg);
        close();
        return false;
    };
    int w = std::max(pixelWidth, pixelHeight), h = std::min(pixelWidth, pixelHeight);
    if (w <= 0 || h <= 0) {
        if (error) *error = "bad pixel size";
        return false;
    }
    area_ = computeContentArea(w, h);
    if (headless) {
        useBackend(makeHeadlessBackend(w, h));
        if (!backend_) return fail("cannot create the frame surface");
    } else {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return fail("cannot start video");
        video_ = true;
        window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                   SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
        if (!window_) return fail("cannot open the window");
        setWindowIcon();
        if (!chooseWindowBackend()) return fail("cannot create a renderer");
    }
    if (!pictures_->open(assets_)) return fail("cannot start SDL_ttf");
    int ow = w, oh = h;
    backend_->outputSize(ow, oh);
    resize(ow, oh, area_);
    return true;
}

void Renderer::close() {
    backend_.reset();
    if (pictures_) pictures_->close();
    if (window_) SDL_DestroyWindow(window_);
    window_ = nullptr;
    if (video_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    video_ = false;
    outW_ = outH_ = 0;
}

// The taskbar's and the title bar's picture (the desktop's menu entry has its own icon files).
// Without the file the window manager shows its generic icon; nothing else changes.
void Renderer::setWindowIcon() {
    std::string error;
    SDL_Surface* icon = loadPicture(assets_ + "/images/window-icon.png", error);
    if (!icon) {
        logWarn("renderer: no window icon: " + error);
        return;
    }
    SDL_SetWindowIcon(window_, icon);
    SDL_FreeSurface(icon);
}

namespace {

// A GPU renderer that is really a software rasteriser behind OpenGL (Mesa's llvmpipe under a
// virtual X server, a remote desktop) costs ~16 ms a frame where our own software path costs ~3.
bool softwareRasteriser(SDL_Renderer* r) {
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(r, &info) != 0 || !(info.flags & SDL_RENDERER_ACCELERATED)) return true;
    if (std::strncmp(info.name, "opengl", 6) != 0) return false;
    using GetString = const unsigned char* (*)(unsigned);
    auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    const unsigned char* name = getString ? getString(0x1F01) : nullptr;  // GL_RENDERER
    if (!name) return false;
    std::string lower(reinterpret_cast<const char*>(name));
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* soft : {"llvmpipe", "softpipe", "swrast", "software", "swiftshader"})
        if (lower.find(soft) != std::string::npos) return true;
    return false;
}

}  // namespace

// A hardware renderer draws the frames, with vsync where it has it. Otherwise our own software
// path draws each frame straight into the window's surface. A renderer named in
// SDL_RENDER_DRIVER is used as it is.
bool Renderer::chooseWindowBackend() {
    const char* forced = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    const bool named = forced && *forced;
    // Without a GPU device the accelerated renderer would be a software rasteriser: not started.
    SDL_Renderer* gpu =
        named || hasGpuDevice()
            ? SDL_CreateRenderer(window_, -1,
                                 SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC | SDL_RENDERER_TARGETTEXTURE)
            : nullptr;
    if (!gpu && named) gpu = SDL_CreateRenderer(window_, -1, SDL_RENDERER_PRESENTVSYNC);
    if (gpu && (named || !softwareRasteriser(gpu))) {
        SDL_RendererInfo info;
        const bool vsync = SDL_GetRendererInfo(gpu, &info) == 0 && (info.flags & SDL_RENDERER_PRESENTVSYNC);
        useBackend(makeSdlWindowBackend(gpu, vsync));
        return true;
    }
    if (gpu) SDL_DestroyRenderer(gpu);
    // The window's framebuffer straight to the X server, not through an OpenGL texture.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    useBackend(makeWindowSurfaceBackend(window_));
    return backend_ != nullptr;
}

// Every draw through SDL's own software renderer, as the frame was drawn before our own path:
// the baseline the benchmarks measure our path against. Headless only.
void Renderer::drawWithSdlOnly() {
    if (window_ || !backend_) return;
    int w = 0, h = 0;
    backend_->outputSize(w, h);
    useBackend(makeSdlMemoryBackend(w, h));
    outW_ = outH_ = 0;
}

const char* Renderer::drawingPath() const { return backend_ ? backend_->name() : "nothing"; }
bool Renderer::presentsWithVsync() const { return backend_ && backend_->vsync(); }

void Renderer::outputSize(int& w, int& h) const {
    if (backend_) backend_->outputSize(w, h);
}

// The content size stays what the game was laid out for; a new window size only changes the
// letterbox (uniform scale to fit, centred).
void Renderer::resize(int pixelWidth, int pixelHeight, ContentArea& area) {
    if (pixelWidth <= 0 || pixelHeight <= 0) return;
    double s = std::min(pixelWidth / area.width, pixelHeight / area.height);
    area.scale = s;
    area.offsetX = (pixelWidth - area.width * s) / 2;
    area.offsetY = (pixelHeight - area.height * s) / 2;
    area_ = area;
    if (backend_ && (outW_ != pixelWidth || outH_ != pixelHeight)) {
        if (!backend_->resized(pixelWidth, pixelHeight))
            logWarn(std::string("renderer: cannot resize the frame: ") + SDL_GetError());
    }
    outW_ = pixelWidth;
    outH_ = pixelHeight;
}

size_t Renderer::textTextureCount() const { return pictures_->textCount(); }
size_t Renderer::textTexturesCreated() const { return pictures_->textsCreated(); }
size_t Renderer::textTextureBytes() const { return pictures_->textBytes(); }
void Renderer::setTextBudget(size_t bytes) { pictures_->setTextBudget(bytes); }
size_t Renderer::texturesRenderedLastFrame() const { return backend_ ? backend_->drawnLastFrame() : 0; }

void Renderer::render(Stage& stage, const Particles* particles) {
    if (!backend_) return;
    ++frame_;
    int ow = 0, oh = 0;
    backend_->outputSize(ow, oh);
    if (ow != outW_ || oh != outH_ || stage.area.width != area_.width || stage.area.height != area_.height) {
        resize(ow, oh, stage.area);
    } else {
        stage.area.scale = area_.scale;
        stage.area.offsetX = area_.offsetX;
        stage.area.offsetY = area_.offsetY;
    }
    const ContentArea& a = area_;
    DrawList& list = *list_;
    list.clear();
    list.output = {0, 0, ow, oh};
    list.clip = {int(std::lround(a.offsetX)), int(std::lround(a.offsetY)), int(std::lround(a.width * a.scale)),
                 int(std::lround(a.height * a.scale))};
    const SDL_Rect& clip = list.clip;
    list.view = {float(clip.x), float(clip.y), float(clip.w), float(clip.h)};
    list.letterbox = clip.x > 0 || clip.y > 0 || clip.w < ow || clip.h < oh;
    list.collectEmitters(particles);
    if (stage.root) list.add(*stage.root, soft::Xf{a.scale, 0, 0, a.scale, a.offsetX, a.offsetY}, 1.0, true);
    DrawContext ctx{*pictures_, area_, frame_};
    backend_->draw(list, ctx);
    backend_->present(presentWait_);
}

bool Renderer::screenshot(const std::string& pngPath) {
    if (!backend_) return false;
    bool owned = false;
    SDL_Surface* s = backend_->lastFrame(owned);
    if (!s) return false;
    std::string why;
    const bool ok = savePicture(s, pngPath, why);
    if (owned) SDL_FreeSurface(s);
    if (!ok) logWarn("renderer: cannot save " + pngPath + ": " + (why.empty() ? std::string(SDL_GetError()) : why));
    return ok;
}

bool Renderer::saveObject(const DisplayObject& object, const std::string& pngPath) {
    if (!backend_) return false;
    const ContentArea& a = area_;
    // The object stands where its parents put it; their fades and visibility do not matter here.
    std::vector<const DisplayObject*> parents;
    for (const Group* p = object.parent(); p; p = p->parent()) parents.push_back(p);
    soft::Xf m{a.scale, 0, 0, a.scale, a.offsetX, a.offsetY};
    for (auto it = parents.rbegin(); it != parents.rend(); ++it) m = compose(m, **it);

    const Bounds b = object.contentBounds();
    const int x0 = std::max(0, int(std::floor(b.xMin * a.scale + a.offsetX)));
    const int y0 = std::max(0, int(std::floor(b.yMin * a.scale + a.offsetY)));
    const int x1 = std::min(outW_, int(std::ceil(b.xMax * a.scale + a.offsetX)));
    const int y1 = std::min(outH_, int(std::ceil(b.yMax * a.scale + a.offsetY)));
    if (x1 <= x0 || y1 <= y0) {
        logWarn("renderer: nothing of " + pngPath + " is on screen");
        return false;
    }
    const SDL_Rect region{x0, y0, x1 - x0, y1 - y0};
    DrawList& list = *list_;
    list.clear();
    list.output = {0, 0, outW_, outH_};
    list.clip = region;
    list.view = {float(x0), float(y0), float(region.w), float(region.h)};
    // On white, as the card would be posted, at full opacity whatever its alpha.
    const double alpha = object.alpha;
    DisplayObject& o = const_cast<DisplayObject&>(object);
    const bool visible = o.isVisible;
    o.isVisible = true;
    list.add(object, m, alpha > 0 ? 1.0 / alpha : 1.0, false);
    o.isVisible = visible;
    SDL_Surface* out = SDL_CreateRGBSurfaceWithFormat(0, region.w, region.h, 32, SDL_PIXELFORMAT_ARGB8888);
    DrawContext ctx{*pictures_, area_, frame_};
    bool ok = out && backend_->drawAlone(list, region, ctx, out);
    std::string why;
    ok = ok && savePicture(out, pngPath, why);
    if (!ok) logWarn("renderer: cannot save " + pngPath + ": " + (why.empty() ? std::string(SDL_GetError()) : why));
    if (out) SDL_FreeSurface(out);
    return ok;
}

}  // namespace engine
