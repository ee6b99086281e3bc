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

int fontPixelSize(double size, double scale) { return std::max(1, int(std::lround(size * scale))); }

FontMeasurer::FontMeasurer(const ContentArea& area, const std::string& assetRoot)
    : impl_(std::make_unique<Impl>()), area_(area) {
    if (TTF_Init() != 0) return;  // counted: each TTF_Init has its TTF_Quit
    impl_->ttf = true;
    impl_->fonts.load(assetRoot);
}

FontMeasurer::~FontMeasurer() {
    impl_->fonts.clear();
    if (impl_->ttf) TTF_Quit();
}

bool FontMeasurer::measure(const Text& t, double& w, double& h) {
    w = h = 0;
    if (!impl_->ttf) return false;
    const double s = area_.scale > 0 ? area_.scale : 1;
    TTF_Font* font = impl_->fonts.font(t.font, fontPixelSize(t.size, s));
    if (!font) return false;
    if (t.wrapWidth > 0) {
        // Where the lines break decides the height: wrap it as the drawing does.
        const int wrapPx = std::max(1, int(t.wrapWidth * s));
        static const int aligns[] = {TTF_WRAPPED_ALIGN_LEFT, TTF_WRAPPED_ALIGN_CENTER, TTF_WRAPPED_ALIGN_RIGHT};
        TTF_SetFontWrappedAlign(font, aligns[int(t.align)]);
        w = t.wrapWidth;
        SDL_Surface* surf =
            TTF_RenderUTF8_Blended_Wrapped(font, t.text().c_str(), {255, 255, 255, 255}, static_cast<Uint32>(wrapPx));
        if (!surf) {
            h = TTF_FontLineSkip(font) / s;
            return true;
        }
        h = surf->h / s;
        SDL_FreeSurface(surf);
        return true;
    }
    int pw = 0, ph = 0;
    if (t.text().empty()) {
        ph = TTF_FontHeight(font);
    } else if (TTF_SizeUTF8(font, t.text().c_str(), &pw, &ph) != 0) {
        return false;
    }
    w = pw / s;
    h = ph / s;
    return true;
}

}  // namespace engine
