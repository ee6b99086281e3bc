#include "engine/display/renderer.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <list>
#include <set>
#include <unordered_map>

#include "engine/core/log.h"
#include "engine/core/shared_library.h"
#include "engine/display/fonts.h"
#include "engine/display/gpu_devices.h"
#include "engine/display/soft_blit.h"
#include "engine/display/text_measure.h"
#include "engine/particles/emitter.h"

namespace engine {

namespace fs = std::filesystem;
using namespace soft;

namespace {

// SDL_image is loaded with the first picture read or written, so a run that draws nothing
// (a headless game without screenshots) never loads it or the codecs it brings.
struct ImageFiles {
    decltype(&IMG_Init) init = nullptr;
    decltype(&IMG_Load) load = nullptr;
    decltype(&IMG_SavePNG) savePng = nullptr;
};

// The library's functions, or nullptr with the reason in `error`.
const ImageFiles* imageFiles(std::string& error) {
    static SharedLibrary lib("libSDL2_image-2.0.so.0");
    static ImageFiles f;
    static const bool loaded = [] {
        if (!lib.open() || !lib.bind(f.init, "IMG_Init") || !lib.bind(f.load, "IMG_Load") ||
            !lib.bind(f.savePng, "IMG_SavePNG"))
            return false;
        if ((f.init(IMG_INIT_PNG) & IMG_INIT_PNG) == 0)
            logWarn(std::string("renderer: PNG support: ") + IMG_GetError());
        return true;
    }();
    if (!loaded) error = lib.error();
    return loaded ? &f : nullptr;
}

SDL_Surface* loadPicture(const std::string& path, std::string& error) {
    const ImageFiles* img = imageFiles(error);
    SDL_Surface* s = img ? img->load(path.c_str()) : nullptr;
    if (img && !s) error = IMG_GetError();
    return s;
}

bool savePicture(SDL_Surface* s, const std::string& path, std::string& error) {
    const ImageFiles* img = imageFiles(error);
    if (!img) return false;
    if (img->savePng(s, path.c_str()) == 0) return true;
    error = IMG_GetError();
    return false;
}

// Prepared copies not drawn for this many frames are freed.
constexpr uint64_t kSpriteKeepFrames = 120;
constexpr size_t kMaxSprites = 1500;

Xf compose(const Xf& p, const DisplayObject& o) {
    double r = o.rotation * M_PI / 180.0;
    double cs = std::cos(r), sn = std::sin(r);
    // local = translate(x, y) * rotate(r) * scale(xScale, yScale); rotation is clockwise on a y-down screen
    double la = cs * o.xScale, lb = sn * o.xScale, lc = -sn * o.yScale, ld = cs * o.yScale;
    Xf m;
    m.a = p.a * la + p.c * lb;
    m.b = p.b * la + p.d * lb;
    m.c = p.a * lc + p.c * ld;
    m.d = p.b * lc + p.d * ld;
    m.tx = p.a * o.x() + p.c * o.y() + p.tx;
    m.ty = p.b * o.x() + p.d * o.y() + p.ty;
    return m;
}

Uint8 toByte(double v) { return static_cast<Uint8>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

struct TextTexture {
    SDL_Texture* tex = nullptr;
    int w = 0, h = 0;  // pixels
    uint64_t lastUsed = 0;
    size_t bytes = 0;                      // the texture and its kept pixels
    std::list<std::string>::iterator lru;  // its place in the use order
};

std::string twoX(const std::string& file) {
    auto dot = file.rfind('.');
    if (dot == std::string::npos) return file + "@2x";
    return file.substr(0, dot) + "@2x" + file.substr(dot);
}

}  // namespace

struct RendererState {
    ContentArea area;
    FontRegistry fonts;
    std::unordered_map<std::string, SDL_Texture*> images;  // resolved path -> texture
    struct Resolved {
        SDL_Texture* tex = nullptr;
        bool is2x = false, looked = false;
    };
    std::unordered_map<std::string, Resolved> resolved;  // file as the game names it -> its texture
    // Headless: images drawn straight into the frame surface from copies already scaled and
    // tinted to the size and colour they are drawn at (SDL's scaled, modulated blits are slow).
    SDL_Surface* frameSurface = nullptr;
    struct Pixels {
        SDL_Surface* s = nullptr;
        uint64_t id = 0;  // names the texture in sprite keys (addresses are reused)
    };
    std::unordered_map<SDL_Texture*, Pixels> imagePixels;  // the decoded image of each texture
    uint64_t nextPixelsId = 1;
    void keepPixels(SDL_Texture* t, SDL_Surface* s) { imagePixels[t] = {s, nextPixelsId++}; }
    void dropPixels(SDL_Texture* t) {
        auto it = imagePixels.find(t);
        if (it == imagePixels.end()) return;
        SDL_FreeSurface(it->second.s);
        imagePixels.erase(it);
    }
    struct Sprite {
        SDL_Surface* s = nullptr;
        uint64_t lastUsed = 0;
        int ox = 0, oy = 0;   // offset of a turned copy from its whole-pixel position
        bool turned = false;  // a turning object makes a new copy each frame: keep those only briefly
    };
    std::unordered_map<std::string, Sprite> sprites;
    // Headless drawing is recorded, then played band by band so the part of the frame being
    // blended stays in the processor's cache.
    struct Op {
        SDL_Surface* sprite;  // null: a solid fill
        int x, y, w, h;
        SDL_Color c;
        int warp = -1;  // a sampled drawing (turned, or a particle): its place in warps
    };
    std::vector<Op> ops;
    std::vector<Warp> warps;
    // The frame is kept from one frame to the next. When a frame starts with the same opaque fill
    // of the whole content area as the last one, and nothing but our own drawing has touched the
    // frame since, the pixels the last frame left alone still hold that fill: only what it drew
    // over is filled again (unless that is half the area or more: one fill of it all is cheaper
    // than many overlapping pieces).
    struct KeptFrame {
        bool valid = false;
        SDL_Rect area{};
        SDL_Color fill{};
        std::vector<SDL_Rect> drawn;  // what the last frame drew over its fill
        int64_t drawnPixels = 0;      // their areas added up
    } kept;
    bool firstOpsOfFrame = false;  // the next playOps starts this frame's drawing
    bool frameFilled = false;      // this frame began with an opaque fill of the whole content area
    SDL_Color frameFill{};
    bool sdlDrewIntoFrame = false;  // SDL's renderer wrote into the frame somewhere
    std::vector<SDL_Rect> drawnNow;
    std::set<std::string> missingImages;
    // Text textures are kept up to a memory budget, least recently drawn dropped first, so a rebuilt
    // scene finds its texts still made; a score counting up drops its old numbers in turn.
    std::unordered_map<std::string, TextTexture> texts;
    std::list<std::string> textOrder;  // most recently drawn first
    size_t textBytes = 0, textBudget = Renderer::kTextBudgetBytes;
    size_t textsCreated = 0;
    void dropText(std::unordered_map<std::string, TextTexture>::iterator it) {
        dropPixels(it->second.tex);
        SDL_DestroyTexture(it->second.tex);
        textBytes -= it->second.bytes;
        textOrder.erase(it->second.lru);
        texts.erase(it);
    }
    // Over the budget: the least recently drawn go, but never one drawn in this frame.
    void keepTextsInBudget() {
        while (textBytes > textBudget && !textOrder.empty()) {
            auto it = texts.find(textOrder.back());
            if (it->second.lastUsed == frame) break;
            dropText(it);
        }
    }
    uint64_t frame = 0;
    SDL_Texture* target = nullptr;  // window mode: the frame is drawn here so it can be read back
    int outW = 0, outH = 0;
    bool ttf = false, video = false;
    std::string imageRoot;
    // Per frame: the emitters drawn inside each group.
    std::unordered_map<const Group*, std::vector<const Emitter*>> emittersByGroup;
    std::vector<SDL_Vertex> verts;
    std::vector<int> indices;
};

struct Renderer::Impl : RendererState {};

Renderer::Renderer() : impl_(std::make_unique<Impl>()) {}

Renderer::~Renderer() { close(); }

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
    impl_->area = computeContentArea(w, h);
    if (headless) {
        surface_ = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGB888);
        if (!surface_) return fail("cannot create the frame surface");
        sdl_ = SDL_CreateSoftwareRenderer(surface_);
        if (!sdl_) return fail("cannot create the software renderer");
        impl_->frameSurface = surface_;
    } else {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return fail("cannot start video");
        impl_->video = true;
        window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                   SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
        if (!window_) return fail("cannot open the window");
        if (!chooseWindowRenderer()) return fail("cannot create a renderer");
    }
    if (TTF_Init() != 0) return fail("cannot start SDL_ttf");
    impl_->ttf = true;
    impl_->fonts.load(assets_);  // the registry sits in <asset folder>/fonts
    resize(w, h, impl_->area);
    return true;
}

// Every texture and prepared copy; they belong to the renderer that made them.
void Renderer::dropTextures() {
    for (auto& [k, t] : impl_->texts) impl_->dropPixels(t.tex), SDL_DestroyTexture(t.tex);
    impl_->texts.clear();
    impl_->textOrder.clear();
    impl_->textBytes = 0;
    for (auto& [k, t] : impl_->images) SDL_DestroyTexture(t);
    impl_->images.clear();
    for (auto& [k, p] : impl_->imagePixels) SDL_FreeSurface(p.s);
    impl_->imagePixels.clear();
    for (auto& [k, sp] : impl_->sprites) SDL_FreeSurface(sp.s);
    impl_->sprites.clear();
    impl_->resolved.clear();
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

int softwareRendererIndex() {
    for (int i = 0, n = SDL_GetNumRenderDrivers(); i < n; ++i) {
        SDL_RendererInfo info;
        if (SDL_GetRenderDriverInfo(i, &info) == 0 && std::strcmp(info.name, "software") == 0) return i;
    }
    return -1;
}

}  // namespace

// A hardware renderer draws the frames, with vsync where it has it. Otherwise the frame is drawn in
// memory by our own software path and shown as one streaming texture through SDL's software
// renderer on the window's own framebuffer. A renderer named in SDL_RENDER_DRIVER is used as it is.
bool Renderer::chooseWindowRenderer() {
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
        sdl_ = gpu;
        SDL_RendererInfo info;
        vsync_ = SDL_GetRendererInfo(gpu, &info) == 0 && (info.flags & SDL_RENDERER_PRESENTVSYNC);
        return true;
    }
    if (gpu) SDL_DestroyRenderer(gpu);
    // The window's framebuffer straight to the X server, not through another OpenGL texture.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    present_ = SDL_CreateRenderer(window_, softwareRendererIndex(), 0);
    if (!present_) return false;
    int ow = 0, oh = 0;
    SDL_GetRendererOutputSize(present_, &ow, &oh);
    return makeOwnFrame(ow, oh);
}

// Our frame at the window's pixel size, and the texture that shows it.
bool Renderer::makeOwnFrame(int pixelWidth, int pixelHeight) {
    dropTextures();
    if (sdl_) SDL_DestroyRenderer(sdl_);
    if (surface_) SDL_FreeSurface(surface_);
    if (stream_) SDL_DestroyTexture(stream_);
    sdl_ = nullptr, surface_ = nullptr, stream_ = nullptr;
    impl_->frameSurface = nullptr;
    surface_ = SDL_CreateRGBSurfaceWithFormat(0, pixelWidth, pixelHeight, 32, SDL_PIXELFORMAT_RGB888);
    if (surface_) sdl_ = SDL_CreateSoftwareRenderer(surface_);
    if (sdl_)
        stream_ =
            SDL_CreateTexture(present_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, pixelWidth, pixelHeight);
    if (!stream_) return false;
    SDL_SetTextureBlendMode(stream_, SDL_BLENDMODE_NONE);
    impl_->frameSurface = surface_;
    impl_->kept.valid = false;
    impl_->outW = pixelWidth;
    impl_->outH = pixelHeight;
    return true;
}

// The frame is made ready to show (copied to where the window takes it from) first, then the loop
// may wait for the frame's moment, then it is shown: only the showing itself falls after the wait.
void Renderer::present() {
    if (!window_) return;
    if (!present_) {
        if (impl_->target) {
            SDL_SetRenderTarget(sdl_, nullptr);
            SDL_RenderCopy(sdl_, impl_->target, nullptr, nullptr);
        }
        if (presentWait_) presentWait_();
        SDL_RenderPresent(sdl_);
        return;
    }
    SDL_UpdateTexture(stream_, nullptr, surface_->pixels, surface_->pitch);
    SDL_RenderCopy(present_, stream_, nullptr, nullptr);
    if (presentWait_) presentWait_();
    SDL_RenderPresent(present_);
}

// Every draw through SDL's own software renderer, as the frame was drawn before our own path:
// the baseline the benchmarks measure our path against. Headless only.
void Renderer::drawWithSdlOnly() {
    if (window_ || !surface_) return;
    dropTextures();
    impl_->frameSurface = nullptr;
    impl_->kept.valid = false;
}

const char* Renderer::drawingPath() const { return !window_ ? "headless" : present_ ? "own" : "sdl"; }

void Renderer::close() {
    if (!impl_) return;
    dropTextures();
    impl_->frameSurface = nullptr;
    impl_->kept.valid = false;
    impl_->missingImages.clear();
    impl_->fonts.clear();
    if (impl_->target) SDL_DestroyTexture(impl_->target);
    impl_->target = nullptr;
    if (sdl_) SDL_DestroyRenderer(sdl_);
    sdl_ = nullptr;
    if (surface_) SDL_FreeSurface(surface_);
    surface_ = nullptr;
    if (stream_) SDL_DestroyTexture(stream_);
    stream_ = nullptr;
    if (present_) SDL_DestroyRenderer(present_);
    present_ = nullptr;
    vsync_ = false;
    if (window_) SDL_DestroyWindow(window_);
    window_ = nullptr;
    if (impl_->ttf) TTF_Quit();
    if (impl_->video) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    impl_->ttf = impl_->video = false;
    impl_->textsCreated = 0;
}

// The content size stays what the game was laid out for; a new window size only changes the
// letterbox (uniform scale to fit, centred).
void Renderer::resize(int pixelWidth, int pixelHeight, ContentArea& area) {
    if (pixelWidth <= 0 || pixelHeight <= 0) return;
    double s = std::min(pixelWidth / area.width, pixelHeight / area.height);
    area.scale = s;
    area.offsetX = (pixelWidth - area.width * s) / 2;
    area.offsetY = (pixelHeight - area.height * s) / 2;
    impl_->area = area;
    if (present_ && (impl_->outW != pixelWidth || impl_->outH != pixelHeight)) {
        if (!makeOwnFrame(pixelWidth, pixelHeight))
            logWarn(std::string("renderer: cannot resize the frame: ") + SDL_GetError());
        return;
    }
    if (window_ && sdl_ && (impl_->outW != pixelWidth || impl_->outH != pixelHeight)) {
        if (impl_->target) SDL_DestroyTexture(impl_->target);
        impl_->target = nullptr;
        SDL_RendererInfo info;
        if (SDL_GetRendererInfo(sdl_, &info) == 0 && (info.flags & SDL_RENDERER_TARGETTEXTURE)) {
            impl_->target =
                SDL_CreateTexture(sdl_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, pixelWidth, pixelHeight);
        }
    }
    impl_->outW = pixelWidth;
    impl_->outH = pixelHeight;
}

const ContentArea& Renderer::area() const { return impl_->area; }

size_t Renderer::textTextureCount() const { return impl_->texts.size(); }
size_t Renderer::textTexturesCreated() const { return impl_->textsCreated; }
size_t Renderer::textTextureBytes() const { return impl_->textBytes; }
void Renderer::setTextBudget(size_t bytes) {
    impl_->textBudget = bytes;
    impl_->keepTextsInBudget();
}

// ---------------------------------------------------------------------------------------------
// Drawing

namespace {

struct Frame {
    SDL_Renderer* r;
    RendererState* impl;
    SDL_FRect view;  // the content area in device pixels
    SDL_Rect clip;   // the same, in whole pixels
    size_t drawn = 0;
    // Skipping what is covered: a first walk numbers the leaves and finds the last opaque rect that
    // fills the whole view; nothing before it is drawn.
    bool counting = false;
    int seq = 0, coverSeq = -1;
};

bool offScreen(const Frame& f, const SDL_FPoint* p, int n) {
    float x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
    for (int i = 1; i < n; ++i) {
        x0 = std::min(x0, p[i].x), x1 = std::max(x1, p[i].x);
        y0 = std::min(y0, p[i].y), y1 = std::max(y1, p[i].y);
    }
    return x1 < f.view.x || y1 < f.view.y || x0 > f.view.x + f.view.w || y0 > f.view.y + f.view.h;
}

// Corners of an object's box (anchor-relative local units), clockwise from top-left.
void boxCorners(const Xf& m, double w, double h, double ax, double ay, SDL_FPoint out[4]) {
    double x0 = -ax * w, y0 = -ay * h;
    out[0] = m.apply(x0, y0);
    out[1] = m.apply(x0 + w, y0);
    out[2] = m.apply(x0 + w, y0 + h);
    out[3] = m.apply(x0, y0 + h);
}

void playOps(RendererState& st, const SDL_Rect& clip);

// SDL's renderer is about to draw into our frame: what came before must be there first, and the
// next frame cannot know what this one left alone.
void beforeSdlDraws(Frame& f) {
    playOps(*f.impl, f.clip);
    f.impl->sdlDrewIntoFrame = true;
}

void drawQuad(Frame& f, SDL_Texture* tex, const SDL_FPoint p[4], SDL_Color col, const float uv[4]) {
    const int idx[6] = {0, 1, 2, 0, 2, 3};
    SDL_Vertex v[4];
    const float us[4] = {uv[0], uv[2], uv[2], uv[0]}, vs[4] = {uv[1], uv[1], uv[3], uv[3]};
    for (int i = 0; i < 4; ++i) v[i] = {p[i], col, {us[i], vs[i]}};
    if (f.impl->frameSurface) beforeSdlDraws(f);
    SDL_RenderGeometry(f.r, tex, v, 4, idx, 6);
    ++f.drawn;
}

SDL_Texture* loadImageTexture(SDL_Renderer* r, RendererState& impl, const std::string& path) {
    auto it = impl.images.find(path);
    if (it != impl.images.end()) return it->second;
    if (impl.missingImages.count(path)) return nullptr;
    std::string why;
    SDL_Surface* s = loadPicture(path, why);
    SDL_Texture* t = nullptr;
    if (s) {
        // One pixel format for every image keeps the software blitter on its fast path.
        SDL_Surface* conv = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0);
        SDL_FreeSurface(s);
        if (conv) {
            t = SDL_CreateTextureFromSurface(r, conv);
            if (t && impl.frameSurface)
                impl.keepPixels(t, conv);
            else
                SDL_FreeSurface(conv);
        }
    }
    if (!t) {
        logWarn("renderer: cannot load image " + path + ": " + (why.empty() ? std::string(SDL_GetError()) : why));
        impl.missingImages.insert(path);
        return nullptr;
    }
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    impl.images[path] = t;
    return t;
}

const TextTexture* textTexture(SDL_Renderer* r, RendererState& st, const Text& t);

bool sameRect(const SDL_Rect& a, const SDL_Rect& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

void playOps(RendererState& st, const SDL_Rect& clip) {
    if (st.ops.empty()) return;
    SDL_Surface* dst = st.frameSurface;
    size_t first = 0;
    bool refill = false;  // the first op is the kept fill: only what the last frame drew gets it again
    if (st.firstOpsOfFrame) {
        st.firstOpsOfFrame = false;
        const RendererState::Op& o = st.ops.front();
        if (!o.sprite && o.c.a == 255 && o.x <= clip.x && o.y <= clip.y && o.x + o.w >= clip.x + clip.w &&
            o.y + o.h >= clip.y + clip.h) {
            st.frameFilled = true;
            st.frameFill = o.c;
            first = 1;
            const SDL_Color& k = st.kept.fill;
            refill = st.kept.valid && sameRect(st.kept.area, clip) && k.r == o.c.r && k.g == o.c.g && k.b == o.c.b &&
                     st.kept.drawnPixels * 2 < int64_t(clip.w) * clip.h;
        }
    }
    for (size_t i = 0; i < st.ops.size(); ++i) {
        const RendererState::Op& op = st.ops[i];
        const int x0 = std::max(op.x, clip.x), y0 = std::max(op.y, clip.y);
        const int x1 = std::min(op.x + op.w, clip.x + clip.w), y1 = std::min(op.y + op.h, clip.y + clip.h);
        if (i >= first && x0 < x1 && y0 < y1) st.drawnNow.push_back({x0, y0, x1 - x0, y1 - y0});
    }
    const int band = std::max(16, (256 * 1024) / std::max(1, dst->pitch));
    for (int y = clip.y; y < clip.y + clip.h; y += band) {
        SDL_Rect part{clip.x, y, clip.w, std::min(band, clip.y + clip.h - y)};
        if (refill) {
            for (const SDL_Rect& r : st.kept.drawn) {
                if (r.y < part.y + part.h && r.y + r.h > part.y)
                    fillDirect(dst, r.x, r.y, r.w, r.h, part, st.frameFill);
            }
        }
        for (size_t i = refill ? 1 : 0; i < st.ops.size(); ++i) {
            const RendererState::Op& op = st.ops[i];
            if (op.y >= part.y + part.h || op.y + op.h <= part.y) continue;
            if (op.warp >= 0)
                blendWarp(dst, op.sprite, st.warps[size_t(op.warp)], part, op.c.a);
            else if (op.sprite)
                blendSprite(dst, op.sprite, op.x, op.y, part, op.c.a);
            else
                fillDirect(dst, op.x, op.y, op.w, op.h, part, op.c);
        }
    }
    st.ops.clear();
    st.warps.clear();
}

struct Drawer {
    Frame& f;
    std::string root;

    void drawRect(const Rect& o, const Xf& m, double alpha) {
        SDL_FPoint p[4];
        boxCorners(m, o.width(), o.height(), o.anchorX, o.anchorY, p);
        if (offScreen(f, p, 4)) return;
        SDL_Color c{toByte(o.fill.r), toByte(o.fill.g), toByte(o.fill.b), toByte(o.fill.a * alpha)};
        if (c.a == 0) return;
        if (m.axisAligned() && f.impl->frameSurface) {
            int x0 = int(std::lround(p[0].x)), y0 = int(std::lround(p[0].y));
            f.impl->ops.push_back({nullptr, x0, y0, int(std::lround(p[2].x)) - x0, int(std::lround(p[2].y)) - y0, c});
            ++f.drawn;
            return;
        }
        if (m.axisAligned()) {
            SDL_SetRenderDrawBlendMode(f.r, c.a == 255 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
            SDL_SetRenderDrawColor(f.r, c.r, c.g, c.b, c.a);
            SDL_FRect rc{p[0].x, p[0].y, p[2].x - p[0].x, p[2].y - p[0].y};
            SDL_RenderFillRectF(f.r, &rc);  // window: nothing is recorded
            ++f.drawn;
            return;
        }
        const float uv[4] = {0, 0, 1, 1};
        drawQuad(f, nullptr, p, c, uv);
    }

    // Resolved once per file and density: the @2x file when the screen is dense and it exists,
    // looked for in the asset folder and its images/ folder.
    SDL_Texture* imageTexture(const std::string& file, bool& is2x) {
        bool want2x = f.impl->area.use2x();
        auto& slot = f.impl->resolved[want2x ? "2x:" + file : file];
        if (!slot.looked) {
            slot.looked = true;
            std::vector<std::string> names;
            if (want2x) names.push_back(twoX(file));
            names.push_back(file);
            for (const auto& name : names) {
                for (const fs::path& dir : {fs::path(root), fs::path(root) / "images"}) {
                    fs::path p = dir / name;
                    if (slot.tex || !fs::exists(p)) continue;
                    slot.tex = loadImageTexture(f.r, *f.impl, p.string());
                    slot.is2x = slot.tex && name != file;
                }
            }
            if (!slot.tex) logWarn("renderer: no image file " + file + " under " + root);
        }
        is2x = slot.is2x;
        return slot.tex;
    }

    // The picture's rectangle tinted, premultiplied and bordered, kept like the other copies.
    SDL_Surface* borderedCopy(const RendererState::Pixels& pixels, const SDL_Rect& from, SDL_Color c) {
        struct Key {
            uint64_t id;
            int from[4];
            uint8_t rgb[3];
        } k;
        std::memset(&k, 0, sizeof k);
        k.id = pixels.id;
        k.from[0] = from.x, k.from[1] = from.y, k.from[2] = from.w, k.from[3] = from.h;
        k.rgb[0] = c.r, k.rgb[1] = c.g, k.rgb[2] = c.b;
        auto& sp = f.impl->sprites[std::string(1, 'b') + std::string(reinterpret_cast<const char*>(&k), sizeof k)];
        if (!sp.s) sp.s = makeBorderedCopy(pixels.s, from, c);
        sp.lastUsed = f.impl->frame;
        return sp.s;
    }

    void pushWarp(SDL_Surface* source, const Warp& w, SDL_Color c) {
        if (w.x1 <= f.clip.x || w.y1 <= f.clip.y || w.x0 >= f.clip.x + f.clip.w || w.y0 >= f.clip.y + f.clip.h) return;
        f.impl->ops.push_back({source, w.x0, w.y0, w.x1 - w.x0, w.y1 - w.y0, c, int(f.impl->warps.size())});
        f.impl->warps.push_back(w);
        ++f.drawn;
    }

    // Headless: draws from a prepared copy straight into the frame; false when SDL must draw it.
    bool direct(SDL_Texture* tex, const SDL_Rect* src, const Xf& m, double bx, double by, double bw, double bh,
                const SDL_FPoint p[4], SDL_Color c) {
        auto px = f.impl->imagePixels.find(tex);
        if (px == f.impl->imagePixels.end()) return false;
        SDL_Surface* pixels = px->second.s;
        SDL_Rect from = src ? *src : SDL_Rect{0, 0, pixels->w, pixels->h};
        // A binary key: formatting text keys for every draw costs more than the lookup.
        struct Key {
            uint64_t id;
            int from[4], size[2];
            float lin[4], sub[2], box[4];
            uint8_t rgb[3];
        } k;
        std::memset(&k, 0, sizeof k);
        k.id = px->second.id;
        k.from[0] = from.x, k.from[1] = from.y, k.from[2] = from.w, k.from[3] = from.h;
        k.rgb[0] = c.r, k.rgb[1] = c.g, k.rgb[2] = c.b;
        int x0, y0;
        RendererState::Sprite* sp;
        if (m.axisAligned()) {
            x0 = int(std::lround(p[0].x)), y0 = int(std::lround(p[0].y));
            int w = int(std::lround(p[2].x)) - x0, h = int(std::lround(p[2].y)) - y0;
            if (w <= 0 || h <= 0) return true;
            k.size[0] = w, k.size[1] = h;
            sp = &f.impl->sprites[std::string(reinterpret_cast<const char*>(&k), sizeof k)];
            if (!sp->s) sp->s = makeSprite(pixels, from, w, h, c);
        } else {
            // Sampled from a tinted copy of the picture straight into the frame. A turned object that
            // stays still (the same linear part and eighth of a pixel two frames running) gets a turned
            // copy of its own, which is cheaper to blend than to sample again, and gives the same pixels.
            SDL_Surface* source = borderedCopy(px->second, from, c);
            if (!source) return false;
            double fx = std::floor(m.tx * 8) / 8, fy = std::floor(m.ty * 8) / 8;
            int ix = int(std::floor(fx)), iy = int(std::floor(fy));
            Xf local = m;
            local.tx = fx - ix;
            local.ty = fy - iy;
            Warp w;
            if (!makeWarp(source, local, bx, by, bw, bh, w)) return false;
            k.size[0] = k.size[1] = -1;
            k.lin[0] = float(m.a), k.lin[1] = float(m.b), k.lin[2] = float(m.c), k.lin[3] = float(m.d);
            k.sub[0] = float(fx - ix), k.sub[1] = float(fy - iy);
            k.box[0] = float(bx), k.box[1] = float(by), k.box[2] = float(bw), k.box[3] = float(bh);
            auto [slot, fresh] = f.impl->sprites.try_emplace(std::string(reinterpret_cast<const char*>(&k), sizeof k));
            sp = &slot->second;
            sp->turned = true;
            if (!sp->s && !fresh && sp->lastUsed + 1 == f.impl->frame) {
                sp->s = makeWarpedCopy(source, w);
                sp->ox = w.x0, sp->oy = w.y0;
            }
            if (!sp->s) {
                sp->lastUsed = f.impl->frame;
                w.moveBy(ix, iy);
                pushWarp(source, w, c);
                return true;
            }
            x0 = ix + sp->ox;
            y0 = iy + sp->oy;
        }
        if (!sp->s) return false;
        sp->lastUsed = f.impl->frame;
        f.impl->ops.push_back({sp->s, x0, y0, sp->s->w, sp->s->h, c});
        ++f.drawn;
        return true;
    }

    void blit(SDL_Texture* tex, const SDL_Rect* src, int texW, int texH, const Xf& m, double w, double h, double ax,
              double ay, SDL_Color c) {
        SDL_FPoint p[4];
        boxCorners(m, w, h, ax, ay, p);
        if (offScreen(f, p, 4)) return;
        if (f.impl->frameSurface) {
            if (direct(tex, src, m, -ax * w, -ay * h, w, h, p, c)) return;
            beforeSdlDraws(f);  // SDL draws this one
        }
        SDL_SetTextureColorMod(tex, c.r, c.g, c.b);
        SDL_SetTextureAlphaMod(tex, c.a);
        if (m.axisAligned()) {
            SDL_FRect dst{p[0].x, p[0].y, p[2].x - p[0].x, p[2].y - p[0].y};
            SDL_RenderCopyF(f.r, tex, src, &dst);
            ++f.drawn;
            return;
        }
        float uv[4] = {0, 0, 1, 1};
        if (src)
            uv[0] = float(src->x) / float(texW), uv[1] = float(src->y) / float(texH),
            uv[2] = float(src->x + src->w) / float(texW), uv[3] = float(src->y + src->h) / float(texH);
        // Vertex colours carry the tint, so the texture's own modulation must be neutral here.
        SDL_SetTextureColorMod(tex, 255, 255, 255);
        SDL_SetTextureAlphaMod(tex, 255);
        drawQuad(f, tex, p, c, uv);
    }

    void drawImage(const Image& o, const Xf& m, double alpha) {
        SDL_Color c{toByte(o.fill.r), toByte(o.fill.g), toByte(o.fill.b), toByte(o.fill.a * alpha)};
        if (c.a == 0) return;
        bool is2x = false;
        SDL_Texture* tex = imageTexture(o.file, is2x);
        if (!tex) return;
        int tw = 0, th = 0;
        SDL_QueryTexture(tex, nullptr, nullptr, &tw, &th);
        SDL_Rect src;
        const SDL_Rect* srcp = nullptr;
        if (o.hasFrame) {
            int k = is2x ? 2 : 1;
            src = {o.frameX * k, o.frameY * k, o.frameW * k, o.frameH * k};
            srcp = &src;
        }
        blit(tex, srcp, tw, th, m, o.width(), o.height(), o.anchorX, o.anchorY, c);
    }

    void drawText(const Text& o, const Xf& m, double alpha) {
        SDL_Color c{toByte(o.fill.r), toByte(o.fill.g), toByte(o.fill.b), toByte(o.fill.a * alpha)};
        if (c.a == 0 || o.text().empty()) return;
        const TextTexture* tt = textTexture(f.r, *f.impl, o);
        if (!tt) return;
        double s = f.impl->area.scale;
        double tw = tt->w / s, th = tt->h / s;
        double boxW = o.wrapWidth > 0 ? o.wrapWidth : tw;
        double dx = o.align == Align::Center ? (boxW - tw) / 2 : o.align == Align::Right ? boxW - tw : 0;
        // The texture sits inside the text's box; shift the anchor so the box, not the glyphs, is anchored.
        Xf mm = m;
        double ox = -o.anchorX * boxW + dx, oy = -o.anchorY * th;
        mm.tx = m.a * ox + m.c * oy + m.tx;
        mm.ty = m.b * ox + m.d * oy + m.ty;
        blit(tt->tex, nullptr, tt->w, tt->h, mm, tw, th, 0, 0, c);
    }

    // Each particle sampled into the frame from a tinted copy of its picture (one per picture and
    // colour, kept like the other copies), blended at the particle's own opacity. Particles take
    // the nearest texel, as they were always drawn: smaller streaks than the picture stay crisp.
    bool drawParticlesDirect(const Emitter& e, SDL_Texture* tex, const Xf& m, double alpha) {
        auto px = f.impl->imagePixels.find(tex);
        if (px == f.impl->imagePixels.end()) return false;
        const SDL_Rect whole{0, 0, px->second.s->w, px->second.s->h};
        const double hw = e.params.imageWidth / 2, hh = e.params.imageHeight / 2;
        SDL_Surface* source = nullptr;
        SDL_Color last{0, 0, 0, 0};
        for (const auto& p : e.particles()) {
            const Uint8 a = toByte(p.alpha * p.color.a * alpha);
            if (a == 0) continue;
            const SDL_Color c{toByte(p.color.r), toByte(p.color.g), toByte(p.color.b), a};
            if (!source || c.r != last.r || c.g != last.g || c.b != last.b) {
                source = borderedCopy(px->second, whole, c);
                last = c;
            }
            if (!source) continue;
            const double r = p.rotation * M_PI / 180.0, cs = std::cos(r), sn = std::sin(r);
            // The particle's own turn and scale about its position, then the group's map.
            const double la = cs * p.sx, lb = sn * p.sx, lc = -sn * p.sy, ld = cs * p.sy;
            Xf pm;
            pm.a = m.a * la + m.c * lb;
            pm.b = m.b * la + m.d * lb;
            pm.c = m.a * lc + m.c * ld;
            pm.d = m.b * lc + m.d * ld;
            pm.tx = m.a * p.x + m.c * p.y + m.tx;
            pm.ty = m.b * p.x + m.d * p.y + m.ty;
            Warp w;
            if (!makeWarp(source, pm, -hw, -hh, 2 * hw, 2 * hh, w)) continue;
            w.smooth = false;
            pushWarp(source, w, c);
        }
        return true;
    }

    void drawParticles(const Group& g, const Xf& m, double alpha) {
        auto it = f.impl->emittersByGroup.find(&g);
        if (it == f.impl->emittersByGroup.end()) return;
        for (const Emitter* e : it->second) {
            if (e->particles().empty()) continue;
            bool is2x = false;
            SDL_Texture* tex = e->params.image.empty() ? nullptr : imageTexture(e->params.image, is2x);
            if (tex && f.impl->frameSurface && drawParticlesDirect(*e, tex, m, alpha)) continue;
            auto& v = f.impl->verts;
            auto& idx = f.impl->indices;
            v.clear();
            idx.clear();
            double hw = e->params.imageWidth / 2, hh = e->params.imageHeight / 2;
            for (const auto& p : e->particles()) {
                Uint8 a = toByte(p.alpha * p.color.a * alpha);
                if (a == 0) continue;
                SDL_Color col{toByte(p.color.r), toByte(p.color.g), toByte(p.color.b), a};
                double r = p.rotation * M_PI / 180.0, cs = std::cos(r), sn = std::sin(r);
                const double lx[4] = {-hw, hw, hw, -hw}, ly[4] = {-hh, -hh, hh, hh};
                const float us[4] = {0, 1, 1, 0}, vs[4] = {0, 0, 1, 1};
                int base = int(v.size());
                for (int k = 0; k < 4; ++k) {
                    double x = lx[k] * p.sx, y = ly[k] * p.sy;
                    v.push_back({m.apply(p.x + x * cs - y * sn, p.y + x * sn + y * cs), col, {us[k], vs[k]}});
                }
                for (int k : {0, 1, 2, 0, 2, 3}) idx.push_back(base + k);
            }
            if (v.empty()) continue;
            if (tex) SDL_SetTextureColorMod(tex, 255, 255, 255), SDL_SetTextureAlphaMod(tex, 255);
            if (f.impl->frameSurface) beforeSdlDraws(f);
            SDL_RenderGeometry(f.r, tex, v.data(), int(v.size()), idx.data(), int(idx.size()));
            ++f.drawn;
        }
    }

    bool coversView(const Rect& o, const Xf& m, double alpha) const {
        if (!m.axisAligned() || o.fill.a * alpha < 1) return false;
        SDL_FPoint p[4];
        boxCorners(m, o.width(), o.height(), o.anchorX, o.anchorY, p);
        return p[0].x <= f.view.x && p[0].y <= f.view.y && p[2].x >= f.view.x + f.view.w &&
               p[2].y >= f.view.y + f.view.h;
    }

    // A leaf's turn: while counting, notes a covering rect; while drawing, says whether it shows.
    bool leafShows(const DisplayObject& o, const Xf& m, double alpha) {
        int seq = f.seq++;
        if (f.counting) {
            if (o.kind == DisplayObject::Kind::Rect && coversView(static_cast<const Rect&>(o), m, alpha))
                f.coverSeq = seq;
            return false;
        }
        return seq >= f.coverSeq;
    }

    void draw(const DisplayObject& o, const Xf& parent, double parentAlpha) {
        if (!o.isVisible) return;
        double alpha = parentAlpha * o.alpha;
        if (alpha <= 0) return;
        Xf m = compose(parent, o);
        if (o.kind == DisplayObject::Kind::Group) {
            const auto& g = static_cast<const Group&>(o);
            for (const auto& child : g.children()) draw(*child, m, alpha);
            if (f.impl->emittersByGroup.count(&g) && leafShows(o, m, alpha)) drawParticles(g, m, alpha);
            return;
        }
        if (!leafShows(o, m, alpha)) return;
        switch (o.kind) {
            case DisplayObject::Kind::Rect:
                drawRect(static_cast<const Rect&>(o), m, alpha);
                break;
            case DisplayObject::Kind::Image:
                drawImage(static_cast<const Image&>(o), m, alpha);
                break;
            case DisplayObject::Kind::Text:
                drawText(static_cast<const Text&>(o), m, alpha);
                break;
            default:
                break;
        }
    }
};

std::string textKey(const Text& t, int px, int wrapPx) {
    std::string k = t.font;
    k += '\x1f';
    k += std::to_string(px);
    k += '\x1f';
    k += std::to_string(wrapPx);
    k += '\x1f';
    k += char('0' + int(t.align));
    k += '\x1f';
    k += t.text();
    return k;
}

}  // namespace

namespace {

// Text is rendered white and tinted when drawn, so colour tweens reuse one texture.
const TextTexture* textTexture(SDL_Renderer* r, RendererState& st, const Text& t) {
    double s = st.area.scale;
    int px = fontPixelSize(t.size, s);
    int wrapPx = t.wrapWidth > 0 ? std::max(1, int(t.wrapWidth * s)) : 0;
    std::string key = textKey(t, px, wrapPx);
    auto it = st.texts.find(key);
    if (it != st.texts.end()) {
        it->second.lastUsed = st.frame;
        st.textOrder.splice(st.textOrder.begin(), st.textOrder, it->second.lru);
        return &it->second;
    }
    TTF_Font* font = st.fonts.font(t.font, px);
    if (!font) return nullptr;
    static const int aligns[] = {TTF_WRAPPED_ALIGN_LEFT, TTF_WRAPPED_ALIGN_CENTER, TTF_WRAPPED_ALIGN_RIGHT};
    TTF_SetFontWrappedAlign(font, aligns[int(t.align)]);
    SDL_Color white{255, 255, 255, 255};
    SDL_Surface* surf = wrapPx > 0
                            ? TTF_RenderUTF8_Blended_Wrapped(font, t.text().c_str(), white, static_cast<Uint32>(wrapPx))
                            : TTF_RenderUTF8_Blended(font, t.text().c_str(), white);
    if (!surf) return nullptr;
    SDL_Texture* tex = SDL_CreateTextureFromSurface(r, surf);
    TextTexture tt;
    tt.tex = tex;
    tt.w = surf->w;
    tt.h = surf->h;
    tt.lastUsed = st.frame;
    SDL_Surface* keep = tex && st.frameSurface ? SDL_ConvertSurfaceFormat(surf, SDL_PIXELFORMAT_ARGB8888, 0) : nullptr;
    SDL_FreeSurface(surf);
    if (!tex) return nullptr;
    if (keep) st.keepPixels(tex, keep);
    SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
    ++st.textsCreated;
    tt.bytes = size_t(tt.w) * size_t(tt.h) * 4 * (keep ? 2 : 1);
    st.textOrder.push_front(key);
    tt.lru = st.textOrder.begin();
    st.textBytes += tt.bytes;
    TextTexture* made = &(st.texts[key] = tt);
    st.keepTextsInBudget();
    return made;
}

}  // namespace

void Renderer::render(Stage& stage, const Particles* particles) {
    if (!sdl_) return;
    ++impl_->frame;
    int ow = 0, oh = 0;
    if (window_)
        SDL_GetRendererOutputSize(present_ ? present_ : sdl_, &ow, &oh);
    else
        ow = surface_->w, oh = surface_->h;
    if (ow != impl_->outW || oh != impl_->outH || stage.area.width != impl_->area.width ||
        stage.area.height != impl_->area.height) {
        resize(ow, oh, stage.area);
    } else {
        stage.area.scale = impl_->area.scale;
        stage.area.offsetX = impl_->area.offsetX;
        stage.area.offsetY = impl_->area.offsetY;
    }
    const ContentArea& a = impl_->area;
    if (window_ && !present_ && impl_->target) SDL_SetRenderTarget(sdl_, impl_->target);

    SDL_Rect clip{int(std::lround(a.offsetX)), int(std::lround(a.offsetY)), int(std::lround(a.width * a.scale)),
                  int(std::lround(a.height * a.scale))};
    impl_->emittersByGroup.clear();
    if (particles) {
        for (const auto& e : particles->emitters()) {
            if (e && !e->destroyed() && e->layer()) impl_->emittersByGroup[e->layer()].push_back(e.get());
        }
    }
    const std::string& root = assets_;
    if (root != impl_->imageRoot) impl_->resolved.clear();
    impl_->imageRoot = root;
    Frame f{sdl_, impl_.get(), {float(clip.x), float(clip.y), float(clip.w), float(clip.h)}, clip};
    Drawer d{f, root};
    Xf base{a.scale, 0, 0, a.scale, a.offsetX, a.offsetY};
    if (stage.root) {
        f.counting = true;
        d.draw(*stage.root, base, 1.0);
        f.counting = false;
        f.seq = 0;
    }

    SDL_SetRenderDrawBlendMode(sdl_, SDL_BLENDMODE_NONE);
    SDL_RenderSetClipRect(sdl_, nullptr);
    const SDL_Rect whole{0, 0, ow, oh};
    if (clip.x > 0 || clip.y > 0 || clip.w < ow || clip.h < oh) {  // letterbox bars stay black
        if (surface_) {
            // Only the bars: the content area is filled below (or kept from the last frame).
            const SDL_Color black{0, 0, 0, 255};
            fillDirect(surface_, 0, 0, ow, clip.y, whole, black);
            fillDirect(surface_, 0, clip.y + clip.h, ow, oh - clip.y - clip.h, whole, black);
            fillDirect(surface_, 0, clip.y, clip.x, clip.h, whole, black);
            fillDirect(surface_, clip.x + clip.w, clip.y, ow - clip.x - clip.w, clip.h, whole, black);
        } else {
            SDL_SetRenderDrawColor(sdl_, 0, 0, 0, 255), SDL_RenderClear(sdl_);
        }
    }
    if (impl_->frameSurface) {
        impl_->firstOpsOfFrame = true;
        impl_->frameFilled = impl_->sdlDrewIntoFrame = false;
        impl_->drawnNow.clear();
    }
    // The content area shows white where nothing is drawn, unless something opaque covers it anyway.
    if (f.coverSeq < 0) {
        if (impl_->frameSurface)
            impl_->ops.push_back({nullptr, clip.x, clip.y, clip.w, clip.h, {255, 255, 255, 255}});
        else
            SDL_SetRenderDrawColor(sdl_, 255, 255, 255, 255), SDL_RenderFillRect(sdl_, &clip);
    }
    SDL_RenderSetClipRect(sdl_, &clip);
    if (stage.root) d.draw(*stage.root, base, 1.0);
    if (impl_->frameSurface) {
        playOps(*impl_, clip);
        auto& kept = impl_->kept;
        kept.valid = impl_->frameFilled && !impl_->sdlDrewIntoFrame;
        kept.area = clip;
        kept.fill = impl_->frameFill;
        kept.drawn.swap(impl_->drawnNow);
        kept.drawnPixels = 0;
        for (const SDL_Rect& r : kept.drawn) kept.drawnPixels += int64_t(r.w) * r.h;
        impl_->firstOpsOfFrame = false;
    }
    drawnLastFrame_ = f.drawn;
    SDL_RenderSetClipRect(sdl_, nullptr);

    // Drop prepared copies that have not been drawn for a while.
    for (auto it = impl_->sprites.begin(); it != impl_->sprites.end();) {
        // Many copies at once means sizes are being tweened: keep only what the last frames used.
        uint64_t keep = it->second.turned || impl_->sprites.size() > kMaxSprites ? 2 : kSpriteKeepFrames;
        if (impl_->frame - it->second.lastUsed > keep) {
            SDL_FreeSurface(it->second.s);
            it = impl_->sprites.erase(it);
        } else {
            ++it;
        }
    }

    present();
}

bool Renderer::screenshot(const std::string& pngPath) {
    if (!sdl_) return false;
    if (surface_) {
        std::string why;
        if (savePicture(surface_, pngPath, why)) return true;
        logWarn("renderer: cannot save " + pngPath + ": " + why);
        return false;
    }
    if (!impl_->target) {
        logWarn("renderer: this renderer cannot read back its frames");
        return false;
    }
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, impl_->outW, impl_->outH, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!s) return false;
    SDL_SetRenderTarget(sdl_, impl_->target);
    std::string why;
    bool ok = SDL_RenderReadPixels(sdl_, nullptr, SDL_PIXELFORMAT_ARGB8888, s->pixels, s->pitch) == 0 &&
              savePicture(s, pngPath, why);
    SDL_SetRenderTarget(sdl_, nullptr);
    SDL_FreeSurface(s);
    if (!ok) logWarn("renderer: cannot save " + pngPath + ": " + (why.empty() ? std::string(SDL_GetError()) : why));
    return ok;
}

}  // namespace engine

namespace engine {

bool Renderer::saveObject(const DisplayObject& object, const std::string& pngPath) {
    if (!sdl_) return false;
    if (!surface_ && !impl_->target) {
        logWarn("renderer: this renderer cannot read back its frames");
        return false;
    }
    const ContentArea& a = impl_->area;
    // The object stands where its parents put it; their fades and visibility do not matter here.
    std::vector<const DisplayObject*> parents;
    for (const Group* p = object.parent(); p; p = p->parent()) parents.push_back(p);
    Xf m{a.scale, 0, 0, a.scale, a.offsetX, a.offsetY};
    for (auto it = parents.rbegin(); it != parents.rend(); ++it) m = compose(m, **it);

    const Bounds b = object.contentBounds();
    const int x0 = std::max(0, int(std::floor(b.xMin * a.scale + a.offsetX)));
    const int y0 = std::max(0, int(std::floor(b.yMin * a.scale + a.offsetY)));
    const int x1 = std::min(impl_->outW, int(std::ceil(b.xMax * a.scale + a.offsetX)));
    const int y1 = std::min(impl_->outH, int(std::ceil(b.yMax * a.scale + a.offsetY)));
    if (x1 <= x0 || y1 <= y0) {
        logWarn("renderer: nothing of " + pngPath + " is on screen");
        return false;
    }
    const SDL_Rect region{x0, y0, x1 - x0, y1 - y0};

    if (!surface_) SDL_SetRenderTarget(sdl_, impl_->target);
    impl_->kept.valid = false;  // the next frame is drawn whole again
    impl_->emittersByGroup.clear();
    const std::string& root = assets_;
    if (root != impl_->imageRoot) impl_->resolved.clear();
    impl_->imageRoot = root;
    Frame f{sdl_, impl_.get(), {float(x0), float(y0), float(region.w), float(region.h)}, region};
    Drawer d{f, root};
    // On white, as the card would be posted.
    if (surface_) {
        fillDirect(surface_, x0, y0, region.w, region.h, region, {255, 255, 255, 255});
    } else {
        SDL_SetRenderDrawBlendMode(sdl_, SDL_BLENDMODE_NONE);
        SDL_SetRenderDrawColor(sdl_, 255, 255, 255, 255);
        SDL_RenderFillRect(sdl_, &region);
    }
    SDL_RenderSetClipRect(sdl_, &region);
    const double alpha = object.alpha;
    DisplayObject& o = const_cast<DisplayObject&>(object);
    const bool visible = o.isVisible;
    o.isVisible = true;
    d.draw(object, m, alpha > 0 ? 1.0 / alpha : 1.0);  // drawn at full opacity whatever its alpha
    o.isVisible = visible;
    if (surface_) playOps(*impl_, region);
    SDL_RenderSetClipRect(sdl_, nullptr);

    SDL_Surface* out = SDL_CreateRGBSurfaceWithFormat(0, region.w, region.h, 32, SDL_PIXELFORMAT_ARGB8888);
    bool ok = out != nullptr;
    if (ok && surface_) {
        SDL_Rect src = region;
        SDL_BlendMode mode;
        SDL_GetSurfaceBlendMode(surface_, &mode);
        SDL_SetSurfaceBlendMode(surface_, SDL_BLENDMODE_NONE);
        ok = SDL_BlitSurface(surface_, &src, out, nullptr) == 0;
        SDL_SetSurfaceBlendMode(surface_, mode);
    } else if (ok) {
        ok = SDL_RenderReadPixels(sdl_, &region, SDL_PIXELFORMAT_ARGB8888, out->pixels, out->pitch) == 0;
        SDL_SetRenderTarget(sdl_, nullptr);
    }
    std::string why;
    ok = ok && savePicture(out, pngPath, why);
    if (!ok) logWarn("renderer: cannot save " + pngPath + ": " + (why.empty() ? std::string(SDL_GetError()) : why));
    if (out) SDL_FreeSurface(out);
    return ok;
}

}  // namespace engine
