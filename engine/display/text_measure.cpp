#include "engine/display/text_measure.h"

#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/display/fonts.h"

namespace engine {

struct FontMeasurer::Impl {
    bool ttf = false;
    FontRegistry fonts;
};

// Size 20 at scale 1.35 gives 27; a tiny size still gives 1.
int fontPixelSize(double size, double scale) { return std::max(1, int(std::lround(size * scale))); }

namespace {

// One character of UTF-8 and the bytes it takes, decoded as SDL_ttf decodes it while it breaks
// lines (a broken sequence ends before the byte that breaks it).
uint32_t nextChar(const char* text, size_t left, size_t& used) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    uint32_t c = 0xFFFD;
    int follow = 0;
    if (p[0] < 0x80)
        c = p[0];
    else if ((p[0] & 0xE0) == 0xC0)
        c = p[0] & 0x1F, follow = 1;
    else if ((p[0] & 0xF0) == 0xE0)
        c = p[0] & 0x0F, follow = 2;
    else if ((p[0] & 0xF8) == 0xF0)
        c = p[0] & 0x07, follow = 3;
    else if ((p[0] & 0xFC) == 0xF8)
        c = p[0] & 0x03, follow = 4;
    else if ((p[0] & 0xFE) == 0xFC)
        c = p[0] & 0x01, follow = 5;
    used = 1;
    for (; follow > 0 && used < left; --follow, ++used) {
        if ((p[used] & 0xC0) != 0x80) {
            c = 0xFFFD;
            follow = 0;
            break;
        }
        c = (c << 6) | (p[used] & 0x3F);
    }
    if (follow > 0) c = 0xFFFD;
    return c;
}

}  // namespace

// Lines of a text wrapped at wrapPx, broken where SDL_ttf breaks them when it draws it: as many
// characters as fit the width, cut back to the last space, tab or line break among them (a word
// wider than the line is cut where it stops fitting), and at every line break.
int wrappedLines(TTF_Font* font, const std::string& text, int wrapPx) {
    const char* p = text.c_str();
    size_t left = text.size();
    if (left == 0) return 1;
    int lines = 0;
    do {
        ++lines;
        int extent = 0, fits = 0;
        if (TTF_MeasureUTF8(font, p, wrapPx, &extent, &fits) < 0) return -1;
        fits = std::max(fits, 1);
        int count = 0;
        const char* breakAt = nullptr;
        size_t leftAtBreak = 0;
        while (left > 0) {
            size_t used = 1;
            const uint32_t c = nextChar(p, left, used);
            p += used;
            left -= used;
            if (c == 0xFEFF || c == 0xFFFE) continue;  // byte order marks take no place
            ++count;
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                breakAt = p, leftAtBreak = left;
                if (c == '\n' || c == '\r') break;
            }
            if (count == fits) break;
        }
        if (breakAt && left) p = breakAt, left = leftAtBreak;
    } while (left > 0);
    return lines;
}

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
    const double s = area_.scale > 0 ? area_.scale : 1;
    TTF_Font* font = impl_->fonts.resized(t.font, fontPixelSize(t.size, s));
    if (!font) return false;
    if (t.wrapWidth > 0) {
        // Where the lines break decides the height: counted as the drawing breaks them.
        const int wrapPx = std::max(1, int(t.wrapWidth * s));
        w = t.wrapWidth;
        int tw = 0, th = 0, lines = 0;
        if (TTF_SizeUTF8(font, t.text().c_str(), &tw, &th) != 0 || tw == 0 ||
            (lines = wrappedLines(font, t.text(), wrapPx)) <= 0) {
            h = TTF_FontLineSkip(font) / s;  // nothing is drawn: one empty line
            return true;
        }
        const int skip = TTF_FontLineSkip(font);
        h = (std::max(th, skip) + skip * (lines - 1)) / s;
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
