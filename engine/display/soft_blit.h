#pragma once
#include <SDL.h>

#include <cstdint>

// Pixel work of the headless renderer: copies of images prepared at the size, tint and turn they
// are drawn at (premultiplied alpha), and straight blends and fills into a 32-bit frame.
namespace engine::soft {

// Affine map from an object's local units to device pixels: X = a*x + c*y + tx, Y = b*x + d*y + ty.
struct Xf {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
    SDL_FPoint apply(double x, double y) const { return {float(a * x + c * y + tx), float(b * x + d * y + ty)}; }
    bool axisAligned() const { return b == 0 && c == 0 && a > 0 && d > 0; }
};

uint32_t* rowOf(SDL_Surface* s, int y);
// dst * k / 255 on the colour channels of a packed pixel.
uint32_t scaleRgb(uint32_t d, uint32_t k);
// A copy of the source rectangle at w x h, tinted, premultiplied.
SDL_Surface* makeSprite(SDL_Surface* src, const SDL_Rect& from, int w, int h, SDL_Color tint);
// The source rectangle tinted and premultiplied, with a clear one-pixel border: the form a turned
// or scaled drawing samples from, since the border makes every sample's four texels readable and
// gives the drawing soft edges.
SDL_Surface* makeBorderedCopy(SDL_Surface* src, const SDL_Rect& from, SDL_Color tint);
// Where a bordered copy drawn through an affine map lands, and how each pixel there maps back into
// the copy (16.16 fixed point per row, so a drawing's pixels do not depend on where it is clipped).
struct Warp {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the pixels it may touch (x1, y1 excluded)
    double u0 = 0, v0 = 0;               // the copy's position under the centre of pixel (x0, y0)
    double dui = 0, duj = 0, dvi = 0, dvj = 0;
    int srcW = 0, srcH = 0;  // the bordered copy's size
    bool smooth = true;      // bilinear; otherwise the nearest texel (particles, as they always looked)
    // The same drawing moved by whole pixels: every sample stays the same.
    void moveBy(int dx, int dy) { x0 += dx, x1 += dx, y0 += dy, y1 += dy; }
};
// The map m takes the box (bx, by, bw, bh) to pixels; the copy fills the box. False when nothing
// would be drawn (an empty or degenerate box, or one too large to draw).
bool makeWarp(const SDL_Surface* bordered, const Xf& m, double bx, double by, double bw, double bh, Warp& out);
// Samples the copy bilinearly into dst, clipped, and blends it there with an overall opacity k.
void blendWarp(SDL_Surface* dst, const SDL_Surface* bordered, const Warp& w, const SDL_Rect& clip, uint32_t k);
// The warped drawing as a premultiplied copy of its own (at the warp's box, which must not be
// moved); blended later with blendSprite it gives the frame blendWarp gives.
SDL_Surface* makeWarpedCopy(const SDL_Surface* bordered, const Warp& w);
// Blends a premultiplied copy at (x, y), clipped, with an overall opacity k (0..255).
void blendSprite(SDL_Surface* dst, SDL_Surface* sp, int x, int y, const SDL_Rect& clip, uint32_t k);
// Blending runs eight pixels at a time where the processor has AVX2, with the same results as
// the baseline code, which serves elsewhere; tests and benchmarks can ask for the baseline.
void useBaselineBlending(bool on);
bool blendsWithAvx2();
// A solid rectangle, blended when c.a < 255, clipped.
void fillDirect(SDL_Surface* dst, int x, int y, int w, int h, const SDL_Rect& clip, SDL_Color c);

}  // namespace engine::soft
