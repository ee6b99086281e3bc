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
// A copy of the source rectangle through the map m of the box (bx, by, bw, bh); lands at (ox, oy).
SDL_Surface* makeAffineSprite(SDL_Surface* src, const SDL_Rect& from, const Xf& m, double bx, double by, double bw,
                              double bh, SDL_Color tint, int& ox, int& oy);
// Blends a premultiplied copy at (x, y), clipped, with an overall opacity k (0..255).
void blendSprite(SDL_Surface* dst, SDL_Surface* sp, int x, int y, const SDL_Rect& clip, uint32_t k);
// Blending runs eight pixels at a time where the processor has AVX2, with the same results as
// the baseline code, which serves elsewhere; tests and benchmarks can ask for the baseline.
void useBaselineBlending(bool on);
bool blendsWithAvx2();
// A solid rectangle, blended when c.a < 255, clipped.
void fillDirect(SDL_Surface* dst, int x, int y, int w, int h, const SDL_Rect& clip, SDL_Color c);

}  // namespace engine::soft
