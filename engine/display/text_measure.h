#pragma once
#include <memory>
#include <string>

#include "engine/display/display.h"
#include "engine/display/stage.h"

typedef struct _TTF_Font TTF_Font;

namespace engine {

// Text sizes from the real fonts, the way the renderer draws them (the same font registry, pixel
// size and wrapping), with or without anything being drawn. One per engine: it measures the texts
// on that engine's stage. Without SDL_ttf, or without any font file, it measures nothing and texts
// fall back to the fixed-width estimate.
class FontMeasurer {
public:
    FontMeasurer(const ContentArea& area, const std::string& assetRoot);
    ~FontMeasurer();
    FontMeasurer(const FontMeasurer&) = delete;
    FontMeasurer& operator=(const FontMeasurer&) = delete;
    // Width and height in content units; false when there is no font to measure with.
    bool measure(const Text& t, double& w, double& h);
    // Where the glyphs leave ink, in content units from the top left of the text's drawn line box
    // (its width and height in boxW and boxH); false when there is no font or nothing is inked.
    // Line boxes hold the font's whole ascent and descent: layouts that must keep texts apart by
    // what a player sees measure this instead.
    bool ink(const Text& t, Bounds& ink, double& boxW, double& boxH);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    const ContentArea& area_;
};

// How many lines a text wrapped at wrapPx pixels takes when it is drawn; -1 when the font cannot
// measure it.
int wrappedLines(TTF_Font* font, const std::string& text, int wrapPx);

// Pixel size of a font of `size` content units drawn at `scale` device pixels per unit.
int fontPixelSize(double size, double scale);

}  // namespace engine
