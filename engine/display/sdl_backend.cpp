/*
 * Replays a prepared draw list through an SDL renderer, either for a window or into a surface in
 * memory; one class serves both, and a non-null memory surface selects the second. In a window,
 * resized() makes the target texture, draw() fills it, and present() copies it to the screen, so
 * lastFrame() and drawAlone() have pixels to read back. Both draw() and drawAlone() prepare the
 * background and then share drawItems(), which sends each item to a helper by kind. Pictures
 * become textures on first use and stay cached by picture id until forget() or destruction.
 */
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "engine/core/det_math.h"
#include "engine/core/log.h"
#include "engine/display/render_backend.h"
#include "engine/particles/emitter.h"

namespace engine {

using soft::Xf;

namespace {

// SDL's renderer draws every item: a GPU window (into a target texture when it has them, so
// frames can be read back), or SDL's software renderer on a surface in memory.
class SdlBackend : public RenderBackend {
public:
    // Takes ownership of the renderer and, when given, of the surface it draws on.
    SdlBackend(SDL_Renderer* r, bool vsync, SDL_Surface* memory) : r_(r), vsync_(vsync), memory_(memory) {}
    // The order matters: textures belong to the renderer and must go before it, and a software
    // renderer draws on the memory surface, so that is freed last.
    ~SdlBackend() override {
        dropTextures();
        if (target_) SDL_DestroyTexture(target_);
        if (r_) SDL_DestroyRenderer(r_);
        if (memory_) SDL_FreeSurface(memory_);
    }

    const char* name() const override { return memory_ ? "headless" : "sdl"; }
    bool vsync() const override { return vsync_; }
    size_t drawnLastFrame() const override { return drawn_; }
    // Each text's pixels exist once more as a texture. The renderer adds this to 1, so a text of
    // 1000 bytes of pixels gets a copy factor of 2.
    int textCopies() const override { return 1; }

    void outputSize(int& w, int& h) const override {
        if (memory_) {
            w = memory_->w, h = memory_->h;
            return;
        }
        SDL_GetRendererOutputSize(r_, &w, &h);
    }

    bool resized(int w, int h) override {
        // The memory surface keeps the size it was created with.
        if (memory_) return true;
        if (target_) SDL_DestroyTexture(target_);
        target_ = nullptr;
        SDL_RendererInfo info;
        // Without target texture support target_ stays null: frames are drawn straight to the
        // window, and reading them back is refused.
        if (SDL_GetRendererInfo(r_, &info) == 0 && (info.flags & SDL_RENDERER_TARGETTEXTURE))
            target_ = SDL_CreateTexture(r_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w, h);
        w_ = w, h_ = h;
        return true;
    }

    // Picture drops arrive here through the callback set in Renderer::useBackend. An id that was
    // never drawn has no entry and is ignored.
    void forget(uint64_t id) override {
        auto it = textures_.find(id);
        if (it == textures_.end()) return;
        SDL_DestroyTexture(it->second);
        textures_.erase(it);
    }

    void draw(const DrawList& list, DrawContext& ctx) override {
        if (target_) SDL_SetRenderTarget(r_, target_);
        SDL_SetRenderDrawBlendMode(r_, SDL_BLENDMODE_NONE);
        SDL_RenderSetClipRect(r_, nullptr);
        // SDL_RenderClear ignores the clip rectangle, so this blackens the whole output; the white
        // below then covers just the content area.
        if (list.letterbox) SDL_SetRenderDrawColor(r_, 0, 0, 0, 255), SDL_RenderClear(r_);
        if (list.fillWhite) SDL_SetRenderDrawColor(r_, 255, 255, 255, 255), SDL_RenderFillRect(r_, &list.clip);
        drawItems(list, ctx);
    }

    // Only the region is painted white; the rest of the target keeps its old pixels. The pixels
    // must be read while the target is still bound, and out must have the region's size because
    // SDL writes region.h rows into it.
    bool drawAlone(const DrawList& list, const SDL_Rect& region, DrawContext& ctx, SDL_Surface* out) override {
        if (!memory_ && !target_) {
            logWarn("renderer: this renderer cannot read back its frames");
            return false;
        }
        if (target_) SDL_SetRenderTarget(r_, target_);
        SDL_SetRenderDrawBlendMode(r_, SDL_BLENDMODE_NONE);
        SDL_SetRenderDrawColor(r_, 255, 255, 255, 255);
        SDL_RenderFillRect(r_, &region);
        drawItems(list, ctx);
        const bool ok = SDL_RenderReadPixels(r_, &region, SDL_PIXELFORMAT_ARGB8888, out->pixels, out->pitch) == 0;
        if (target_) SDL_SetRenderTarget(r_, nullptr);
        return ok;
    }

    void present(const std::function<void()>& wait) override {
        // Nothing to show in memory, so wait is not called either.
        if (memory_) return;
        if (target_) {
            // The window must be the render target again before the texture can be copied to it
            // and presented.
            SDL_SetRenderTarget(r_, nullptr);
            SDL_RenderCopy(r_, target_, nullptr, nullptr);
        }
        // Waiting after the copy leaves only the present itself to do once the moment comes.
        if (wait) wait();
        SDL_RenderPresent(r_);
    }

    SDL_Surface* lastFrame(bool& owned) override {
        owned = false;
        // The backend keeps ownership here, so owned stays false and the caller must not free it;
        // the readback below hands over a new surface instead.
        if (memory_) return memory_;
        if (!target_) {
            logWarn("renderer: this renderer cannot read back its frames");
            return nullptr;
        }
        SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w_, h_, 32, SDL_PIXELFORMAT_ARGB8888);
        if (!s) return nullptr;
        SDL_SetRenderTarget(r_, target_);
        const bool ok = SDL_RenderReadPixels(r_, nullptr, SDL_PIXELFORMAT_ARGB8888, s->pixels, s->pitch) == 0;
        SDL_SetRenderTarget(r_, nullptr);
        if (!ok) {
            SDL_FreeSurface(s);
            return nullptr;
        }
        owned = true;
        return s;
    }

private:
    SDL_Texture* texture(const Picture& p) {
        auto it = textures_.find(p.id);
        if (it != textures_.end()) return it->second;
        SDL_Texture* t = SDL_CreateTextureFromSurface(r_, p.pixels);
        if (t) SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
        // A failed creation is cached as null too, so it is not retried for every draw; blit()
        // skips such a picture.
        textures_[p.id] = t;
        return t;
    }

    void dropTextures() {
        for (auto& [id, t] : textures_)
            if (t) SDL_DestroyTexture(t);
        textures_.clear();
    }

    void drawItems(const DrawList& list, DrawContext& ctx) {
        view_ = list.view;
        SDL_RenderSetClipRect(r_, &list.clip);
        // Restarted for drawAlone() as well, so the count describes whichever list was drawn last.
        drawn_ = 0;
        // Items before list.first are skipped. The casts below rely on each item's kind matching
        // its object's real type.
        for (size_t i = list.first; i < list.items.size(); ++i) {
            const DrawItem& it = list.items[i];
            switch (it.kind) {
                case DrawItem::Kind::Rect:
                    drawRect(static_cast<const Rect&>(*it.object), it.m, it.alpha);
                    break;
                case DrawItem::Kind::Image:
                    drawImage(static_cast<const Image&>(*it.object), it.m, it.alpha, ctx);
                    break;
                case DrawItem::Kind::Text:
                    drawText(static_cast<const Text&>(*it.object), it.m, it.alpha, ctx);
                    break;
                case DrawItem::Kind::Particles:
                    drawParticles(list, static_cast<const Group&>(*it.object), it.m, it.alpha, ctx);
                    break;
            }
        }
        // Clipping is lifted so that the next background fill is not cut to this list's area.
        SDL_RenderSetClipRect(r_, nullptr);
    }

    void quad(SDL_Texture* tex, const SDL_FPoint p[4], SDL_Color col, const float uv[4]) {
        renderQuad(r_, tex, p, col, uv);
        ++drawn_;
    }

    void drawRect(const Rect& o, const Xf& m, double alpha) {
        SDL_FPoint p[4];
        boxCorners(m, o.width(), o.height(), o.anchorX, o.anchorY, p);
        if (offView(view_, p, 4)) return;
        SDL_Color c = drawColour(o, alpha);
        if (c.a == 0) return;
        // Without rotation, corners 0 and 2 are opposite and describe the whole rectangle, so a
        // plain fill is enough. Opaque colours skip blending.
        if (m.axisAligned()) {
            SDL_SetRenderDrawBlendMode(r_, c.a == 255 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
            SDL_SetRenderDrawColor(r_, c.r, c.g, c.b, c.a);
            SDL_FRect rc{p[0].x, p[0].y, p[2].x - p[0].x, p[2].y - p[0].y};
            SDL_RenderFillRectF(r_, &rc);
            ++drawn_;
            return;
        }
        const float uv[4] = {0, 0, 1, 1};
        quad(nullptr, p, c, uv);
    }

    // Draws a picture, or its src part when given, into a w by h box placed by m and the anchor.
    // Boxes outside the view return before a texture is made.
    void blit(const Picture& pic, const SDL_Rect* src, const Xf& m, double w, double h, double ax, double ay,
              SDL_Color c) {
        SDL_FPoint p[4];
        boxCorners(m, w, h, ax, ay, p);
        if (offView(view_, p, 4)) return;
        SDL_Texture* tex = texture(pic);
        if (!tex) return;
        if (m.axisAligned()) {
            // This tint stays on the cached texture after the call, so each later use has to set
            // its own.
            SDL_SetTextureColorMod(tex, c.r, c.g, c.b);
            SDL_SetTextureAlphaMod(tex, c.a);
            SDL_FRect dst{p[0].x, p[0].y, p[2].x - p[0].x, p[2].y - p[0].y};
            SDL_RenderCopyF(r_, tex, src, &dst);
            ++drawn_;
            return;
        }
        float uv[4];
        sourceUv(pic.w(), pic.h(), src, uv);
        // Vertex colours carry the tint, so the texture's own modulation must be neutral here.
        SDL_SetTextureColorMod(tex, 255, 255, 255);
        SDL_SetTextureAlphaMod(tex, 255);
        quad(tex, p, c, uv);
    }

    void drawImage(const Image& o, const Xf& m, double alpha, DrawContext& ctx) {
        SDL_Color c = drawColour(o, alpha);
        if (c.a == 0) return;
        bool is2x = false;
        const Picture* pic = ctx.pictures.image(o.file, ctx.area.use2x(), is2x);
        if (!pic) return;
        SDL_Rect src;
        const SDL_Rect* srcp = nullptr;
        if (o.hasFrame) {
            // Frames are given in 1x pixels. When the lookup reports a 2x picture, a 64 x 116
            // frame at x = 128 is read as 128 x 232 at x = 256.
            int k = is2x ? 2 : 1;
            src = {o.frameX * k, o.frameY * k, o.frameW * k, o.frameH * k};
            srcp = &src;
        }
        blit(*pic, srcp, m, o.width(), o.height(), o.anchorX, o.anchorY, c);
    }

    void drawText(const Text& o, const Xf& m, double alpha, DrawContext& ctx) {
        SDL_Color c = drawColour(o, alpha);
        if (c.a == 0 || o.text().empty()) return;
        const Picture* pic = ctx.pictures.text(o, ctx.area.scale, ctx.frame);
        if (!pic) return;
        Xf placed;
        double w = 0, h = 0;
        // placeText() works out the position and size from the picture's pixels, which is why
        // blit() gets a zero anchor.
        placeText(o, m, ctx.area.scale, pic->w(), pic->h(), placed, w, h);
        blit(*pic, nullptr, placed, w, h, 0, 0, c);
    }

    void drawParticles(const DrawList& list, const Group& g, const Xf& m, double alpha, DrawContext& ctx) {
        // Emitters are found by their group's address; a group without any draws nothing.
        auto found = list.emitters.find(&g);
        if (found == list.emitters.end()) return;
        for (const Emitter* e : found->second) {
            if (e->particles().empty()) continue;
            bool is2x = false;
            const Picture* pic =
                e->params.image.empty() ? nullptr : ctx.pictures.image(e->params.image, ctx.area.use2x(), is2x);
            SDL_Texture* tex = pic ? texture(*pic) : nullptr;
            particleQuads(*e, m, alpha, verts_, indices_);
            if (verts_.empty()) continue;
            if (tex) SDL_SetTextureColorMod(tex, 255, 255, 255), SDL_SetTextureAlphaMod(tex, 255);
            // One call draws all of an emitter's particles, so an emitter adds one to the count
            // however many it has.
            SDL_RenderGeometry(r_, tex, verts_.data(), int(verts_.size()), indices_.data(), int(indices_.size()));
            ++drawn_;
        }
    }

    SDL_Renderer* r_;
    bool vsync_;
    SDL_Surface* memory_;
    SDL_Texture* target_ = nullptr;
    // Size of the target texture, set by resized() and used by lastFrame(); unused in memory.
    int w_ = 0, h_ = 0;
    SDL_FRect view_{};
    size_t drawn_ = 0;
    std::unordered_map<uint64_t, SDL_Texture*> textures_;
    // Scratch buffers kept between emitters so their storage can be reused.
    std::vector<SDL_Vertex> verts_;
    std::vector<int> indices_;
};

}  // namespace

std::unique_ptr<RenderBackend> makeSdlWindowBackend(SDL_Renderer* renderer, bool vsync) {
    return std::make_unique<SdlBackend>(renderer, vsync, nullptr);
}

std::unique_ptr<RenderBackend> makeSdlMemoryBackend(int w, int h) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGB888);
    if (!s) return nullptr;
    SDL_Renderer* r = SDL_CreateSoftwareRenderer(s);
    // No backend exists yet to own the surface, so it is freed here.
    if (!r) {
        SDL_FreeSurface(s);
        return nullptr;
    }
    return std::make_unique<SdlBackend>(r, false, s);
}

}  // namespace engine
