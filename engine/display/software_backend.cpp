#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/det_math.h"
#include "engine/core/log.h"
#include "engine/display/render_backend.h"
#include "engine/display/soft_blit.h"
#include "engine/display/window_show.h"
#include "engine/particles/emitter.h"

namespace engine {

using namespace soft;

namespace {

// Prepared copies not drawn for this many frames are freed.
constexpr uint64_t kSpriteKeepFrames = 120;
constexpr size_t kMaxSprites = 1500;

bool sameRect(const SDL_Rect& a, const SDL_Rect& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

// Our own drawing into a 32-bit frame: images, texts and particles blended from copies already
// scaled and tinted to the size and colour they are drawn at (SDL's scaled, modulated blits are
// slow), recorded first and then played band by band so the part of the frame being blended
// stays in the processor's cache. What it cannot draw itself (a turned rect, particles without a
// picture) SDL's software renderer draws into the same frame. Where the frame lives (memory, a
// window's surface) is the subclass's.
class SoftwareBackend : public RenderBackend {
public:
    ~SoftwareBackend() override {
        releaseFrame();
        dropSprites();
    }

    size_t drawnLastFrame() const override { return drawn_; }

    void forget(uint64_t id) override {
        auto it = fallback_.find(id);
        if (it != fallback_.end()) {
            if (it->second) SDL_DestroyTexture(it->second);
            fallback_.erase(it);
        }
    }

    void draw(const DrawList& list, DrawContext& ctx) override {
        if (!frame_ && !attach()) return;
        frameNo_ = ctx.frame;
        const SDL_Rect& clip = list.clip;
        const int ow = frame_->w, oh = frame_->h;
        const SDL_Rect whole{0, 0, ow, oh};
        if (list.letterbox) {
            // Only the bars: the content area is filled below (or kept from the last frame).
            const SDL_Color black{0, 0, 0, 255};
            fillDirect(frame_, 0, 0, ow, clip.y, whole, black);
            fillDirect(frame_, 0, clip.y + clip.h, ow, oh - clip.y - clip.h, whole, black);
            fillDirect(frame_, 0, clip.y, clip.x, clip.h, whole, black);
            fillDirect(frame_, clip.x + clip.w, clip.y, ow - clip.x - clip.w, clip.h, whole, black);
        }
        firstOpsOfFrame_ = true;
        frameFilled_ = sdlDrewIntoFrame_ = false;
        drawnNow_.clear();
        // The content area shows white where nothing is drawn, unless something opaque covers it.
        if (list.fillWhite) ops_.push_back({nullptr, clip.x, clip.y, clip.w, clip.h, {255, 255, 255, 255}});
        drawItems(list, ctx, clip);
        playOps(clip);
        lastKept_ = kept_;
        kept_.valid = frameFilled_ && !sdlDrewIntoFrame_;
        kept_.area = clip;
        kept_.fill = frameFill_;
        kept_.drawn.swap(drawnNow_);
        kept_.drawnPixels = 0;
        for (const SDL_Rect& r : kept_.drawn) kept_.drawnPixels += int64_t(r.w) * r.h;
        firstOpsOfFrame_ = false;
        ageSprites();
        afterFrame(list);
    }

    bool drawAlone(const DrawList& list, const SDL_Rect& region, DrawContext& ctx, SDL_Surface* out) override {
        if (!frame_ && !attach()) return false;
        frameNo_ = ctx.frame;
        kept_.valid = false;  // the next frame is drawn whole again
        wholeNext_ = true;
        fillDirect(frame_, region.x, region.y, region.w, region.h, region, {255, 255, 255, 255});
        drawItems(list, ctx, region);
        playOps(region);
        SDL_Rect src = region;
        SDL_BlendMode mode;
        SDL_GetSurfaceBlendMode(frame_, &mode);
        SDL_SetSurfaceBlendMode(frame_, SDL_BLENDMODE_NONE);
        const bool ok = SDL_BlitSurface(frame_, &src, out, nullptr) == 0;
        SDL_SetSurfaceBlendMode(frame_, mode);
        return ok;
    }

protected:
    // Finds (or makes) the frame to draw into; false when there is none.
    virtual bool attach() = 0;
    virtual void afterFrame(const DrawList&) {}

    // Starts drawing into `frame` (32-bit, RGB in the low 24 bits): SDL's software renderer is
    // made on it for what we do not draw ourselves; the next frame is drawn whole.
    bool useFrame(SDL_Surface* frame) {
        releaseFrame();
        frame_ = frame;
        sdl_ = SDL_CreateSoftwareRenderer(frame_);
        if (!sdl_) {
            logWarn(std::string("renderer: cannot draw into the frame: ") + SDL_GetError());
            frame_ = nullptr;
            return false;
        }
        kept_.valid = lastKept_.valid = false;
        wholeNext_ = true;
        return true;
    }

    // The textures SDL's renderer drew with belong to it; pictures and prepared copies stay.
    void releaseFrame() {
        for (auto& [id, t] : fallback_)
            if (t) SDL_DestroyTexture(t);
        fallback_.clear();
        if (sdl_) SDL_DestroyRenderer(sdl_);
        sdl_ = nullptr;
        frame_ = nullptr;
    }

    void dropSprites() {
        for (auto& [k, sp] : sprites_) SDL_FreeSurface(sp.s);
        sprites_.clear();
    }

    // What changed on screen with the last frame: what it drew, and what the frame before drew
    // (filled again now). Empty with `whole` set when the whole output must be shown.
    void changedRects(std::vector<SDL_Rect>& out, bool& whole) {
        out.clear();
        whole = wholeNext_ || !kept_.valid || !lastKept_.valid || !sameRect(kept_.area, lastKept_.area);
        wholeNext_ = false;
        if (whole) return;
        out = kept_.drawn;
        out.insert(out.end(), lastKept_.drawn.begin(), lastKept_.drawn.end());
    }

    SDL_Surface* frame_ = nullptr;
    bool wholeNext_ = true;

private:
    struct Op {
        SDL_Surface* sprite;  // null: a solid fill
        int x, y, w, h;
        SDL_Color c;
        int warp = -1;  // a sampled drawing (turned, or a particle): its place in warps_
    };
    struct Sprite {
        SDL_Surface* s = nullptr;
        uint64_t lastUsed = 0;
        int ox = 0, oy = 0;   // offset of a turned copy from its whole-pixel position
        bool turned = false;  // a turning object makes a new copy each frame: keep those only briefly
    };
    // The frame is kept from one frame to the next. When a frame starts with the same opaque fill
    // of the whole content area as the last one, and nothing but our own drawing has touched the
    // frame since, the pixels the last frame left alone still hold that fill: only what it drew
    // over is filled again (unless that is half the area or more: one fill of it all is cheaper
    // than many overlapping pieces).
    struct KeptFrame {
        bool valid = false;
        SDL_Rect area{};
        SDL_Color fill{};
        std::vector<SDL_Rect> drawn;  // what the frame drew over its fill
        int64_t drawnPixels = 0;      // their areas added up
    };

    void drawItems(const DrawList& list, DrawContext& ctx, const SDL_Rect& clip) {
        ctx_ = &ctx;
        view_ = list.view;
        clip_ = clip;
        drawn_ = 0;
        SDL_RenderSetClipRect(sdl_, &clip);
        for (size_t i = list.first; i < list.items.size(); ++i) {
            const DrawItem& it = list.items[i];
            switch (it.kind) {
                case DrawItem::Kind::Rect:
                    drawRect(static_cast<const Rect&>(*it.object), it.m, it.alpha);
                    break;
                case DrawItem::Kind::Image:
                    drawImage(static_cast<const Image&>(*it.object), it.m, it.alpha);
                    break;
                case DrawItem::Kind::Text:
                    drawText(static_cast<const Text&>(*it.object), it.m, it.alpha);
                    break;
                case DrawItem::Kind::Particles:
                    drawParticles(list, static_cast<const Group&>(*it.object), it.m, it.alpha);
                    break;
            }
        }
        SDL_RenderSetClipRect(sdl_, nullptr);
    }

    // SDL's renderer is about to draw into our frame: what came before must be there first, and
    // the next frame cannot know what this one left alone.
    void beforeSdlDraws() {
        playOps(clip_);
        sdlDrewIntoFrame_ = true;
    }

    SDL_Texture* fallbackTexture(const Picture& p) {
        auto it = fallback_.find(p.id);
        if (it != fallback_.end()) return it->second;
        SDL_Texture* t = SDL_CreateTextureFromSurface(sdl_, p.pixels);
        if (t) SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
        fallback_[p.id] = t;
        return t;
    }

    void sdlQuad(SDL_Texture* tex, const SDL_FPoint p[4], SDL_Color col, const float uv[4]) {
        beforeSdlDraws();
        renderQuad(sdl_, tex, p, col, uv);
        ++drawn_;
    }

    void playOps(const SDL_Rect& clip) {
        if (ops_.empty()) return;
        SDL_Surface* dst = frame_;
        size_t first = 0;
        bool refill = false;  // the first op is the kept fill: only what the last frame drew gets it again
        if (firstOpsOfFrame_) {
            firstOpsOfFrame_ = false;
            const Op& o = ops_.front();
            if (!o.sprite && o.c.a == 255 && o.x <= clip.x && o.y <= clip.y && o.x + o.w >= clip.x + clip.w &&
                o.y + o.h >= clip.y + clip.h) {
                frameFilled_ = true;
                frameFill_ = o.c;
                first = 1;
                const SDL_Color& k = kept_.fill;
                refill = kept_.valid && sameRect(kept_.area, clip) && k.r == o.c.r && k.g == o.c.g && k.b == o.c.b &&
                         kept_.drawnPixels * 2 < int64_t(clip.w) * clip.h;
            }
        }
        for (size_t i = 0; i < ops_.size(); ++i) {
            const Op& op = ops_[i];
            const int x0 = std::max(op.x, clip.x), y0 = std::max(op.y, clip.y);
            const int x1 = std::min(op.x + op.w, clip.x + clip.w), y1 = std::min(op.y + op.h, clip.y + clip.h);
            if (i >= first && x0 < x1 && y0 < y1) drawnNow_.push_back({x0, y0, x1 - x0, y1 - y0});
        }
        const int band = std::max(16, (256 * 1024) / std::max(1, dst->pitch));
        for (int y = clip.y; y < clip.y + clip.h; y += band) {
            SDL_Rect part{clip.x, y, clip.w, std::min(band, clip.y + clip.h - y)};
            if (refill) {
                for (const SDL_Rect& r : kept_.drawn) {
                    if (r.y < part.y + part.h && r.y + r.h > part.y)
                        fillDirect(dst, r.x, r.y, r.w, r.h, part, frameFill_);
                }
            }
            for (size_t i = refill ? 1 : 0; i < ops_.size(); ++i) {
                const Op& op = ops_[i];
                if (op.y >= part.y + part.h || op.y + op.h <= part.y) continue;
                if (op.warp >= 0)
                    blendWarp(dst, op.sprite, warps_[size_t(op.warp)], part, op.c.a);
                else if (op.sprite)
                    blendSprite(dst, op.sprite, op.x, op.y, part, op.c.a);
                else
                    fillDirect(dst, op.x, op.y, op.w, op.h, part, op.c);
            }
        }
        ops_.clear();
        warps_.clear();
    }

    void ageSprites() {
        for (auto it = sprites_.begin(); it != sprites_.end();) {
            // Many copies at once means sizes are being tweened: keep only what the last frames used.
            uint64_t keep = it->second.turned || sprites_.size() > kMaxSprites ? 2 : kSpriteKeepFrames;
            if (frameNo_ - it->second.lastUsed > keep) {
                SDL_FreeSurface(it->second.s);
                it = sprites_.erase(it);
            } else {
                ++it;
            }
        }
    }

    void drawRect(const Rect& o, const Xf& m, double alpha) {
        SDL_FPoint p[4];
        boxCorners(m, o.width(), o.height(), o.anchorX, o.anchorY, p);
        if (offView(view_, p, 4)) return;
        SDL_Color c = drawColour(o, alpha);
        if (c.a == 0) return;
        if (m.axisAligned()) {
            int x0 = int(std::lround(p[0].x)), y0 = int(std::lround(p[0].y));
            ops_.push_back({nullptr, x0, y0, int(std::lround(p[2].x)) - x0, int(std::lround(p[2].y)) - y0, c});
            ++drawn_;
            return;
        }
        const float uv[4] = {0, 0, 1, 1};
        sdlQuad(nullptr, p, c, uv);
    }

    // The picture's rectangle tinted, premultiplied and bordered, kept like the other copies.
    SDL_Surface* borderedCopy(const Picture& pic, const SDL_Rect& from, SDL_Color c) {
        struct Key {
            uint64_t id;
            int from[4];
            uint8_t rgb[3];
        } k;
        std::memset(&k, 0, sizeof k);
        k.id = pic.id;
        k.from[0] = from.x, k.from[1] = from.y, k.from[2] = from.w, k.from[3] = from.h;
        k.rgb[0] = c.r, k.rgb[1] = c.g, k.rgb[2] = c.b;
        auto& sp = sprites_[std::string(1, 'b') + std::string(reinterpret_cast<const char*>(&k), sizeof k)];
        if (!sp.s) sp.s = makeBorderedCopy(pic.pixels, from, c);
        sp.lastUsed = frameNo_;
        return sp.s;
    }

    void pushWarp(SDL_Surface* source, const Warp& w, SDL_Color c) {
        if (w.x1 <= clip_.x || w.y1 <= clip_.y || w.x0 >= clip_.x + clip_.w || w.y0 >= clip_.y + clip_.h) return;
        ops_.push_back({source, w.x0, w.y0, w.x1 - w.x0, w.y1 - w.y0, c, int(warps_.size())});
        warps_.push_back(w);
        ++drawn_;
    }

    // Draws from a prepared copy straight into the frame; false when SDL must draw it.
    bool direct(const Picture& pic, const SDL_Rect* src, const Xf& m, double bx, double by, double bw, double bh,
                const SDL_FPoint p[4], SDL_Color c) {
        SDL_Surface* pixels = pic.pixels;
        SDL_Rect from = src ? *src : SDL_Rect{0, 0, pixels->w, pixels->h};
        // A binary key: formatting text keys for every draw costs more than the lookup.
        struct Key {
            uint64_t id;
            int from[4], size[2];
            float lin[4], sub[2], box[4];
            uint8_t rgb[3];
        } k;
        std::memset(&k, 0, sizeof k);
        k.id = pic.id;
        k.from[0] = from.x, k.from[1] = from.y, k.from[2] = from.w, k.from[3] = from.h;
        k.rgb[0] = c.r, k.rgb[1] = c.g, k.rgb[2] = c.b;
        int x0, y0;
        Sprite* sp;
        if (m.axisAligned()) {
            x0 = int(std::lround(p[0].x)), y0 = int(std::lround(p[0].y));
            int w = int(std::lround(p[2].x)) - x0, h = int(std::lround(p[2].y)) - y0;
            if (w <= 0 || h <= 0) return true;
            k.size[0] = w, k.size[1] = h;
            sp = &sprites_[std::string(reinterpret_cast<const char*>(&k), sizeof k)];
            if (!sp->s) sp->s = makeSprite(pixels, from, w, h, c);
        } else {
            // Sampled from a tinted copy of the picture straight into the frame. A turned object
            // that stays still (the same linear part and eighth of a pixel two frames running) gets
            // a turned copy of its own, which is cheaper to blend than to sample again, and gives
            // the same pixels.
            SDL_Surface* source = borderedCopy(pic, from, c);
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
            auto [slot, fresh] = sprites_.try_emplace(std::string(reinterpret_cast<const char*>(&k), sizeof k));
            sp = &slot->second;
            sp->turned = true;
            if (!sp->s && !fresh && sp->lastUsed + 1 == frameNo_) {
                sp->s = makeWarpedCopy(source, w);
                sp->ox = w.x0, sp->oy = w.y0;
            }
            if (!sp->s) {
                sp->lastUsed = frameNo_;
                w.moveBy(ix, iy);
                pushWarp(source, w, c);
                return true;
            }
            x0 = ix + sp->ox;
            y0 = iy + sp->oy;
        }
        if (!sp->s) return false;
        sp->lastUsed = frameNo_;
        ops_.push_back({sp->s, x0, y0, sp->s->w, sp->s->h, c});
        ++drawn_;
        return true;
    }

    void blit(const Picture& pic, const SDL_Rect* src, const Xf& m, double w, double h, double ax, double ay,
              SDL_Color c) {
        SDL_FPoint p[4];
        boxCorners(m, w, h, ax, ay, p);
        if (offView(view_, p, 4)) return;
        if (direct(pic, src, m, -ax * w, -ay * h, w, h, p, c)) return;
        // SDL draws this one.
        SDL_Texture* tex = fallbackTexture(pic);
        if (!tex) return;
        beforeSdlDraws();
        SDL_SetTextureColorMod(tex, c.r, c.g, c.b);
        SDL_SetTextureAlphaMod(tex, c.a);
        if (m.axisAligned()) {
            SDL_FRect dst{p[0].x, p[0].y, p[2].x - p[0].x, p[2].y - p[0].y};
            SDL_RenderCopyF(sdl_, tex, src, &dst);
            ++drawn_;
            return;
        }
        float uv[4];
        sourceUv(pic.w(), pic.h(), src, uv);
        // Vertex colours carry the tint, so the texture's own modulation must be neutral here.
        SDL_SetTextureColorMod(tex, 255, 255, 255);
        SDL_SetTextureAlphaMod(tex, 255);
        sdlQuad(tex, p, c, uv);
    }

    void drawImage(const Image& o, const Xf& m, double alpha) {
        SDL_Color c = drawColour(o, alpha);
        if (c.a == 0) return;
        bool is2x = false;
        const Picture* pic = ctx_->pictures.image(o.file, ctx_->area.use2x(), is2x);
        if (!pic) return;
        SDL_Rect src;
        const SDL_Rect* srcp = nullptr;
        if (o.hasFrame) {
            int k = is2x ? 2 : 1;
            src = {o.frameX * k, o.frameY * k, o.frameW * k, o.frameH * k};
            srcp = &src;
        }
        blit(*pic, srcp, m, o.width(), o.height(), o.anchorX, o.anchorY, c);
    }

    void drawText(const Text& o, const Xf& m, double alpha) {
        SDL_Color c = drawColour(o, alpha);
        if (c.a == 0 || o.text().empty()) return;
        const Picture* pic = ctx_->pictures.text(o, ctx_->area.scale, ctx_->frame);
        if (!pic) return;
        Xf placed;
        double w = 0, h = 0;
        placeText(o, m, ctx_->area.scale, pic->w(), pic->h(), placed, w, h);
        blit(*pic, nullptr, placed, w, h, 0, 0, c);
    }

    // Each particle sampled into the frame from a tinted copy of its picture (one per picture and
    // colour, kept like the other copies), blended at the particle's own opacity. Particles take
    // the nearest texel, as they were always drawn: smaller streaks than the picture stay crisp.
    void drawParticlesDirect(const Emitter& e, const Picture& pic, const Xf& m, double alpha) {
        const SDL_Rect whole{0, 0, pic.w(), pic.h()};
        const double hw = e.params.imageWidth / 2, hh = e.params.imageHeight / 2;
        SDL_Surface* source = nullptr;
        SDL_Color last{0, 0, 0, 0};
        for (const auto& p : e.particles()) {
            const Uint8 a = toByte(p.alpha * p.colour.a * alpha);
            if (a == 0) continue;
            const SDL_Color c{toByte(p.colour.r), toByte(p.colour.g), toByte(p.colour.b), a};
            if (!source || c.r != last.r || c.g != last.g || c.b != last.b) {
                source = borderedCopy(pic, whole, c);
                last = c;
            }
            if (!source) continue;
            const double r = p.rotation * M_PI / 180.0, cs = det::cos(r), sn = det::sin(r);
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
    }

    void drawParticles(const DrawList& list, const Group& g, const Xf& m, double alpha) {
        auto found = list.emitters.find(&g);
        if (found == list.emitters.end()) return;
        for (const Emitter* e : found->second) {
            if (e->particles().empty()) continue;
            bool is2x = false;
            const Picture* pic =
                e->params.image.empty() ? nullptr : ctx_->pictures.image(e->params.image, ctx_->area.use2x(), is2x);
            if (pic) {
                drawParticlesDirect(*e, *pic, m, alpha);
                continue;
            }
            particleQuads(*e, m, alpha, verts_, indices_);
            if (verts_.empty()) continue;
            beforeSdlDraws();
            SDL_RenderGeometry(sdl_, nullptr, verts_.data(), int(verts_.size()), indices_.data(), int(indices_.size()));
            ++drawn_;
        }
    }

    SDL_Renderer* sdl_ = nullptr;                          // SDL's software renderer on frame_
    std::unordered_map<uint64_t, SDL_Texture*> fallback_;  // pictures as sdl_'s textures
    std::unordered_map<std::string, Sprite> sprites_;
    std::vector<Op> ops_;
    std::vector<Warp> warps_;
    KeptFrame kept_, lastKept_;
    bool firstOpsOfFrame_ = false;  // the next playOps starts this frame's drawing
    bool frameFilled_ = false;      // this frame began with an opaque fill of the whole content area
    SDL_Color frameFill_{};
    bool sdlDrewIntoFrame_ = false;  // SDL's renderer wrote into the frame somewhere
    std::vector<SDL_Rect> drawnNow_;
    DrawContext* ctx_ = nullptr;
    SDL_FRect view_{};
    SDL_Rect clip_{};
    uint64_t frameNo_ = 0;
    size_t drawn_ = 0;
    std::vector<SDL_Vertex> verts_;
    std::vector<int> indices_;
};

// Headless: the frame is a surface in memory of the device's size.
class HeadlessBackend : public SoftwareBackend {
public:
    explicit HeadlessBackend(SDL_Surface* frame) : memory_(frame) { useFrame(memory_); }
    ~HeadlessBackend() override {
        releaseFrame();
        SDL_FreeSurface(memory_);
    }
    const char* name() const override { return "headless"; }
    void outputSize(int& w, int& h) const override { w = memory_->w, h = memory_->h; }
    bool resized(int, int) override { return true; }
    void present(const std::function<void()>&) override {}
    SDL_Surface* lastFrame(bool& owned) override {
        owned = false;
        return memory_;
    }

protected:
    bool attach() override { return useFrame(memory_); }

private:
    SDL_Surface* memory_;
};

// A window without a GPU: the frame is drawn straight into the window's own surface and only the
// rectangles that changed are shown (the kept frame knows them), with no copy through a texture.
// A window surface of another pixel format gets a frame in memory, copied over where it changed.
class WindowSurfaceBackend : public SoftwareBackend {
public:
    explicit WindowSurfaceBackend(SDL_Window* window) : window_(window) {
        SDL_AddEventWatch(&WindowSurfaceBackend::watch, this);
    }
    ~WindowSurfaceBackend() override {
        SDL_DelEventWatch(&WindowSurfaceBackend::watch, this);
        releaseFrame();
        if (memory_) SDL_FreeSurface(memory_);
    }
    const char* name() const override { return "own"; }

    void outputSize(int& w, int& h) const override {
        SDL_Surface* s = SDL_GetWindowSurface(window_);
        w = s ? s->w : 0, h = s ? s->h : 0;
    }

    bool resized(int, int) override {
        surface_ = nullptr;
        return attach();
    }

    void present(const std::function<void()>& wait) override {
        if (!frame_ || !surface_) return;
        bool whole = false;
        changedRects(rects_, whole);
        if (whole || exposed_) {
            exposed_ = false;
            rects_.assign(1, SDL_Rect{0, 0, surface_->w, surface_->h});
        } else {
            mergeIntoTiles(rects_);
        }
        if (memory_ && !rects_.empty()) copyFrameRects(memory_, surface_, rects_.data(), int(rects_.size()));
        if (wait) wait();
        if (!rects_.empty()) showWindowRects(window_, surface_, rects_.data(), int(rects_.size()));
    }

    SDL_Surface* lastFrame(bool& owned) override {
        owned = false;
        return frame_;
    }

protected:
    bool attach() override {
        SDL_Surface* s = SDL_GetWindowSurface(window_);
        if (!s) {
            logWarn(std::string("renderer: no window surface: ") + SDL_GetError());
            return false;
        }
        if (s == surface_ && frame_) return true;
        surface_ = s;
        const Uint32 f = s->format->format;
        if (f == SDL_PIXELFORMAT_RGB888 || f == SDL_PIXELFORMAT_ARGB8888) {
            if (memory_) SDL_FreeSurface(memory_), memory_ = nullptr;
            return useFrame(s);
        }
        if (!memory_ || memory_->w != s->w || memory_->h != s->h) {
            releaseFrame();
            if (memory_) SDL_FreeSurface(memory_);
            memory_ = SDL_CreateRGBSurfaceWithFormat(0, s->w, s->h, 32, SDL_PIXELFORMAT_RGB888);
            if (!memory_) return false;
        }
        return useFrame(memory_);
    }

private:
    // Many small rectangles cost more to show one by one than the few tiles they fall in.
    void mergeIntoTiles(std::vector<SDL_Rect>& rects) {
        if (rects.size() <= 8) return;
        constexpr int kTile = 64;
        const int cols = (surface_->w + kTile - 1) / kTile, rows = (surface_->h + kTile - 1) / kTile;
        tiles_.assign(size_t(cols) * size_t(rows), 0);
        for (const SDL_Rect& r : rects) {
            if (r.w <= 0 || r.h <= 0) continue;
            const int c0 = std::max(0, r.x / kTile), c1 = std::min(cols - 1, (r.x + r.w - 1) / kTile);
            const int r0 = std::max(0, r.y / kTile), r1 = std::min(rows - 1, (r.y + r.h - 1) / kTile);
            for (int y = r0; y <= r1; ++y)
                for (int x = c0; x <= c1; ++x) tiles_[size_t(y) * size_t(cols) + size_t(x)] = 1;
        }
        rects.clear();
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < cols;) {
                if (!tiles_[size_t(y) * size_t(cols) + size_t(x)]) {
                    ++x;
                    continue;
                }
                int end = x;
                while (end < cols && tiles_[size_t(y) * size_t(cols) + size_t(end)]) ++end;
                SDL_Rect r{x * kTile, y * kTile, (end - x) * kTile, kTile};
                r.w = std::min(r.w, surface_->w - r.x), r.h = std::min(r.h, surface_->h - r.y);
                // A run under one of the same span in the row above grows that one instead.
                if (!rects.empty() && rects.back().x == r.x && rects.back().w == r.w &&
                    rects.back().y + rects.back().h == r.y)
                    rects.back().h += r.h;
                else
                    rects.push_back(r);
                x = end;
            }
        }
    }

    // The window was uncovered: everything is shown again with the next frame.
    static int watch(void* self, SDL_Event* e) {
        auto* b = static_cast<WindowSurfaceBackend*>(self);
        if (e->type == SDL_WINDOWEVENT && e->window.windowID == SDL_GetWindowID(b->window_) &&
            (e->window.event == SDL_WINDOWEVENT_EXPOSED || e->window.event == SDL_WINDOWEVENT_SHOWN))
            b->exposed_ = true;
        return 0;
    }

    SDL_Window* window_;
    SDL_Surface* surface_ = nullptr;  // the window's, as last seen
    SDL_Surface* memory_ = nullptr;   // our frame when the window's surface has another format
    std::vector<SDL_Rect> rects_;
    std::vector<char> tiles_;
    bool exposed_ = true;
};

}  // namespace

std::unique_ptr<RenderBackend> makeHeadlessBackend(int w, int h) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGB888);
    if (!s) return nullptr;
    return std::make_unique<HeadlessBackend>(s);
}

std::unique_ptr<RenderBackend> makeWindowSurfaceBackend(SDL_Window* window) {
    auto b = std::make_unique<WindowSurfaceBackend>(window);
    int w = 0, h = 0;
    b->outputSize(w, h);
    if (w <= 0 || !b->resized(w, h)) return nullptr;
    return b;
}

}  // namespace engine
