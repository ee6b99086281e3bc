/*
 * Measures texts by laying them out with SDL_ttf at device pixel size, then dividing by the scale
 * to get content units. Both queries pick the font the same way; one returns the line box, the
 * other draws the text into memory and scans it for inked pixels. If the library did not start,
 * both return false with zero sizes.
 */
#include "engine/display/text_measure.h"

#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>

#include "engine/display/fonts.h"

namespace engine {

struct FontMeasurer::Impl {
    bool ttf = false;
    FontRegistry fonts;
};

// Size 20 at scale 1.35 gives 27; a tiny size still gives 1.
int fontPixelSize(double size, double scale) { return std::max(1, int(std::lround(size * scale))); }

FontMeasurer::FontMeasurer(const ContentArea& area, const std::string& assetRoot)
    : impl_(std::make_unique<Impl>()), area_(area) {
    if (TTF_Init() != 0) return;  // counted: each TTF_Init has its TTF_Quit
    impl_->ttf = true;
    impl_->fonts.load(assetRoot);
}

FontMeasurer::~FontMeasurer() {
    // Fonts must close before TTF_Quit, and impl_ itself is destroyed only after this body, so
    // they are cleared here.
    impl_->fonts.clear();
    if (impl_->ttf) TTF_Quit();
}

bool FontMeasurer::measure(const Text& t, double& w, double& h) {
    w = h = 0;
    if (!impl_->ttf) return false;
    // Read on every call, because Engine constructs this measurer before it computes stage.area.
    const double s = area_.scale > 0 ? area_.scale : 1;
    TTF_Font* font = impl_->fonts.resized(t.font, fontPixelSize(t.size, s));
    if (!font) return false;
    if (t.wrapWidth > 0) {
        // Where the lines break decides the height: wrap it as the drawing does.
        const int wrapPx = std::max(1, int(t.wrapWidth * s));
        // Indexed by the number behind t.align, so the order must match that enum.
        static const int aligns[] = {TTF_WRAPPED_ALIGN_LEFT, TTF_WRAPPED_ALIGN_CENTER, TTF_WRAPPED_ALIGN_RIGHT};
        TTF_SetFontWrappedAlign(font, aligns[int(t.align)]);
        w = t.wrapWidth;
        SDL_Surface* surf =
            TTF_RenderUTF8_Blended_Wrapped(font, t.text().c_str(), {255, 255, 255, 255}, static_cast<Uint32>(wrapPx));
        if (!surf) {
            // A failed render still reports one line's height.
            h = TTF_FontLineSkip(font) / s;
            return true;
        }
        h = surf->h / s;
        SDL_FreeSurface(surf);
        return true;
    }
    int pw = 0, ph = 0;
    // Empty text has no width but keeps the font's height.
    if (t.text().empty()) {
        ph = TTF_FontHeight(font);
    } else if (TTF_SizeUTF8(font, t.text().c_str(), &pw, &ph) != 0) {
        return false;
    }
    w = pw / s;
    h = ph / s;
    return true;
}

bool FontMeasurer::ink(const Text& t, Bounds& ink, double& boxW, double& boxH) {
    ink = {};
    boxW = boxH = 0;
    if (!impl_->ttf || t.text().empty()) return false;
    const double s = area_.scale > 0 ? area_.scale : 1;
    TTF_Font* font = impl_->fonts.resized(t.font, fontPixelSize(t.size, s));
    if (!font) return false;
    SDL_Surface* drawn = nullptr;
    if (t.wrapWidth > 0) {
        static const int aligns[] = {TTF_WRAPPED_ALIGN_LEFT, TTF_WRAPPED_ALIGN_CENTER, TTF_WRAPPED_ALIGN_RIGHT};
        TTF_SetFontWrappedAlign(font, aligns[int(t.align)]);
        const int wrapPx = std::max(1, int(t.wrapWidth * s));
        drawn =
            TTF_RenderUTF8_Blended_Wrapped(font, t.text().c_str(), {255, 255, 255, 255}, static_cast<Uint32>(wrapPx));
    } else {
        drawn = TTF_RenderUTF8_Blended(font, t.text().c_str(), {255, 255, 255, 255});
    }
    if (!drawn) return false;
    // The same pixels the renderer puts on screen: every one with any alpha counts as ink.
    SDL_Surface* argb = SDL_ConvertSurfaceFormat(drawn, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(drawn);
    if (!argb) return false;
    // Starts inverted: right stays -1 if no pixel has alpha.
    int left = argb->w, top = argb->h, right = -1, bottom = -1;
    for (int y = 0; y < argb->h; ++y) {
        const auto* row = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(argb->pixels) + y * argb->pitch);
        for (int x = 0; x < argb->w; ++x) {
            if ((row[x] >> 24) == 0) continue;
            left = std::min(left, x), right = std::max(right, x);
            top = std::min(top, y), bottom = std::max(bottom, y);
        }
    }
    // Set before the ink test, so a text of spaces alone returns false with its box filled in.
    boxW = argb->w / s;
    boxH = argb->h / s;
    SDL_FreeSurface(argb);
    if (right < 0) return false;
    // The last inked pixel is inclusive, hence + 1: columns 4 to 9 at scale 2 span 2 to 5.
    ink = {left / s, top / s, (right + 1) / s, (bottom + 1) / s};
    return true;
}

}  // namespace engine
