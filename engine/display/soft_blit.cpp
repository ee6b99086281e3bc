#include "engine/display/soft_blit.h"

#include <algorithm>
#include <cmath>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace engine::soft {

uint32_t* rowOf(SDL_Surface* s, int y) {
    return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s->pixels) + y * s->pitch);
}

// A copy of the source rectangle at the drawn size, tinted and with premultiplied alpha.
SDL_Surface* makeSprite(SDL_Surface* src, const SDL_Rect& from, int w, int h, SDL_Color tint) {
    SDL_Surface* out = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!out) return nullptr;
    SDL_Rect sr = from;
    bool ok = (sr.w == w && sr.h == h)
                  ? (SDL_SetSurfaceBlendMode(src, SDL_BLENDMODE_NONE), SDL_BlitSurface(src, &sr, out, nullptr) == 0)
                  : SDL_SoftStretchLinear(src, &sr, out, nullptr) == 0;
    if (!ok) {
        SDL_SetSurfaceBlendMode(src, SDL_BLENDMODE_NONE);
        ok = SDL_BlitScaled(src, &sr, out, nullptr) == 0;
    }
    if (!ok) {
        SDL_FreeSurface(out);
        return nullptr;
    }
    const uint32_t tr = tint.r, tg = tint.g, tb = tint.b;
    for (int y = 0; y < h; ++y) {
        uint32_t* row = rowOf(out, y);
        for (int x = 0; x < w; ++x) {
            uint32_t p = row[x], a = p >> 24;
            uint32_t r = (((p >> 16) & 255) * tr * a + 32512) / 65025;
            uint32_t g = (((p >> 8) & 255) * tg * a + 32512) / 65025;
            uint32_t b = ((p & 255) * tb * a + 32512) / 65025;
            row[x] = a << 24 | r << 16 | g << 8 | b;
        }
    }
    return out;
}

// A copy of the source rectangle drawn through any affine map (rotation, flips, shear), sampled
// bilinearly, transparent outside the source (soft edges). m maps the box (bx, by, bw, bh) to
// pixels; the copy's top-left lands at (ox, oy).
SDL_Surface* makeAffineSprite(SDL_Surface* src, const SDL_Rect& from, const Xf& m, double bx, double by, double bw,
                              double bh, SDL_Color tint, int& ox, int& oy) {
    const SDL_FPoint q[4] = {m.apply(bx, by), m.apply(bx + bw, by), m.apply(bx + bw, by + bh), m.apply(bx, by + bh)};
    float x0 = q[0].x, x1 = q[0].x, y0 = q[0].y, y1 = q[0].y;
    for (const auto& p : q)
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    ox = int(std::floor(x0));
    oy = int(std::floor(y0));
    int w = int(std::ceil(x1)) - ox, h = int(std::ceil(y1)) - oy;
    double det = m.a * m.d - m.b * m.c;
    if (w <= 0 || h <= 0 || double(w) * h > 16e6 || std::abs(det) < 1e-12) return nullptr;
    SDL_Surface* out = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!out) return nullptr;
    // Source position as a linear function of the copy's pixel (i, j).
    const double su = from.w / bw, sv = from.h / bh;
    const double ia = m.d / det, ic = -m.c / det, ib = -m.b / det, id = m.a / det;
    const float dui = float(ia * su), duj = float(ic * su), dvi = float(ib * sv), dvj = float(id * sv);
    const double X0 = ox + 0.5 - m.tx, Y0 = oy + 0.5 - m.ty;
    const float u00 = float(from.x + ((ia * X0 + ic * Y0) - bx) * su - 0.5);
    const float v00 = float(from.y + ((ib * X0 + id * Y0) - by) * sv - 0.5);
    const int rx0 = from.x, ry0 = from.y, rx1 = from.x + from.w - 1, ry1 = from.y + from.h - 1;
    const float kr = tint.r / 65025.0f, kg = tint.g / 65025.0f, kb = tint.b / 65025.0f;
    // Samples at or beyond a pixel outside the source rectangle see nothing of it.
    const float uMin = float(rx0 - 1), vMin = float(ry0 - 1), uMax = float(rx1 + 1), vMax = float(ry1 + 1);
    auto at = [&](int x, int y) -> uint32_t {
        if (x < rx0 || y < ry0 || x > rx1 || y > ry1) return 0;
        return reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(src->pixels) + y * src->pitch)[x];
    };
    for (int j = 0; j < h; ++j) {
        uint32_t* row = rowOf(out, j);
        float u = u00 + duj * float(j), v = v00 + dvj * float(j);
        for (int i = 0; i < w; ++i, u += dui, v += dvi) {
            row[i] = 0;
            if (u <= uMin || v <= vMin || u >= uMax || v >= vMax) continue;
            int iu = int(u + 1) - 1, iv = int(v + 1) - 1;  // floor: u and v are above -1 here
            float fu = u - float(iu), fv = v - float(iv);
            uint32_t t[4];
            if (iu >= rx0 && iv >= ry0 && iu < rx1 && iv < ry1) {  // inside: no edge checks
                const uint32_t* r0 =
                    reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(src->pixels) + iv * src->pitch) + iu;
                const uint32_t* r1 =
                    reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(r0) + src->pitch);
                t[0] = r0[0], t[1] = r0[1], t[2] = r1[0], t[3] = r1[1];
            } else {
                t[0] = at(iu, iv), t[1] = at(iu + 1, iv), t[2] = at(iu, iv + 1), t[3] = at(iu + 1, iv + 1);
            }
            const float wt[4] = {(1 - fu) * (1 - fv), fu * (1 - fv), (1 - fu) * fv, fu * fv};
            float A = 0, R = 0, G = 0, B = 0;
            for (int n = 0; n < 4; ++n) {
                float a = float(t[n] >> 24) * wt[n];
                A += a;
                R += float((t[n] >> 16) & 255) * a;
                G += float((t[n] >> 8) & 255) * a;
                B += float(t[n] & 255) * a;
            }
            // Every sum is at or above 0, where adding a half and truncating rounds to nearest; lround
            // would be a library call per channel in the innermost loop.
            // NOLINTBEGIN(bugprone-incorrect-roundings)
            uint32_t a8 = std::min(255u, uint32_t(A + 0.5f));
            uint32_t r = std::min(a8, uint32_t(R * kr + 0.5f)), g = std::min(a8, uint32_t(G * kg + 0.5f)),
                     b = std::min(a8, uint32_t(B * kb + 0.5f));
            // NOLINTEND(bugprone-incorrect-roundings)
            row[i] = a8 << 24 | r << 16 | g << 8 | b;
        }
    }
    return out;
}

// dst * (255 - a) / 255 on the colour channels of a packed pixel.
uint32_t scaleRgb(uint32_t d, uint32_t k) {
    uint32_t rb = (d & 0x00ff00ffu) * k + 0x00800080u;
    rb = ((rb + ((rb >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
    uint32_t g = (d & 0x0000ff00u) * k + 0x00008000u;
    g = ((g + ((g >> 8) & 0x0000ff00u)) >> 8) & 0x0000ff00u;
    return rb | g;
}

namespace {

// Premultiplied: one formula serves opaque, clear and soft pixels alike, without branches.
void blendRowBaseline(const uint32_t* __restrict s, uint32_t* __restrict d, int n) {
    for (int i = 0; i < n; ++i) {
        uint32_t p = s[i];
        d[i] = (p & 0x00ffffffu) + scaleRgb(d[i], 255 - (p >> 24));
    }
}

#if defined(__x86_64__) || defined(__i386__)
// The opaque-overall blend of one row, eight pixels at a time: the same integer formula as the
// baseline, per 16-bit channel, so the two give the same bytes.
__attribute__((target("avx2"))) void blendRowAvx2(const uint32_t* __restrict s, uint32_t* __restrict d, int n) {
    const __m256i zero = _mm256_setzero_si256(), half = _mm256_set1_epi16(128);
    const __m256i full = _mm256_set1_epi32(255), rgb = _mm256_set1_epi32(0x00ffffff);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i sp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        const __m256i dp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
        __m256i inv = _mm256_sub_epi32(full, _mm256_srli_epi32(sp, 24));
        inv = _mm256_or_si256(inv, _mm256_slli_epi32(inv, 16));  // in both 16-bit halves of its pixel
        const __m256i invLo = _mm256_unpacklo_epi32(inv, inv), invHi = _mm256_unpackhi_epi32(inv, inv);
        __m256i lo = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(dp, zero), invLo), half);
        __m256i hi = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(dp, zero), invHi), half);
        lo = _mm256_srli_epi16(_mm256_add_epi16(lo, _mm256_srli_epi16(lo, 8)), 8);
        hi = _mm256_srli_epi16(_mm256_add_epi16(hi, _mm256_srli_epi16(hi, 8)), 8);
        const __m256i scaled = _mm256_and_si256(_mm256_packus_epi16(lo, hi), rgb);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_add_epi32(_mm256_and_si256(sp, rgb), scaled));
    }
    for (; i < n; ++i) d[i] = (s[i] & 0x00ffffffu) + scaleRgb(d[i], 255 - (s[i] >> 24));
}

using BlendRow = void (*)(const uint32_t*, uint32_t*, int);
// Chosen once, by what the processor running the game can do.
BlendRow chooseBlendRow() { return __builtin_cpu_supports("avx2") ? blendRowAvx2 : blendRowBaseline; }
#else
using BlendRow = void (*)(const uint32_t*, uint32_t*, int);
BlendRow chooseBlendRow() { return blendRowBaseline; }
#endif

const BlendRow kFastestBlendRow = chooseBlendRow();
BlendRow g_blendRow = kFastestBlendRow;

}  // namespace

void useBaselineBlending(bool on) { g_blendRow = on ? blendRowBaseline : kFastestBlendRow; }
bool blendsWithAvx2() { return g_blendRow != blendRowBaseline; }

// Blends a premultiplied sprite at (x, y), clipped, with an overall opacity k (0..255).
void blendSprite(SDL_Surface* dst, SDL_Surface* sp, int x, int y, const SDL_Rect& clip, uint32_t k) {
    int x0 = std::max(x, clip.x), y0 = std::max(y, clip.y);
    int x1 = std::min(x + sp->w, clip.x + clip.w), y1 = std::min(y + sp->h, clip.y + clip.h);
    for (int yy = y0; yy < y1; ++yy) {
        const uint32_t* __restrict s = rowOf(sp, yy - y) + (x0 - x);
        uint32_t* __restrict d = rowOf(dst, yy) + x0;
        const int n = x1 - x0;
        if (k == 255) {
            g_blendRow(s, d, n);
        } else {
            for (int i = 0; i < n; ++i) {
                uint32_t p = s[i];
                if (!(p >> 24)) continue;
                uint32_t a = ((p >> 24) * k + 127) / 255;
                d[i] = scaleRgb(p, k) + scaleRgb(d[i], 255 - a);
            }
        }
    }
}

// A solid rectangle straight into the frame. SDL's own fill streams past the cache, which makes
// every blend on top of it read from memory; an ordinary fill keeps the frame in cache.
void fillDirect(SDL_Surface* dst, int x, int y, int w, int h, const SDL_Rect& clip, SDL_Color c) {
    int x0 = std::max(x, clip.x), y0 = std::max(y, clip.y);
    int x1 = std::min(x + w, clip.x + clip.w), y1 = std::min(y + h, clip.y + clip.h);
    if (x1 <= x0 || y1 <= y0) return;
    const uint32_t a = c.a, inv = 255 - a;
    const uint32_t p = ((c.r * a + 127) / 255) << 16 | ((c.g * a + 127) / 255) << 8 | ((c.b * a + 127) / 255);
    for (int yy = y0; yy < y1; ++yy) {
        uint32_t* __restrict d = rowOf(dst, yy) + x0;
        const int n = x1 - x0;
        if (a == 255) {
            std::fill_n(d, n, 0xff000000u | p);
        } else {
            for (int i = 0; i < n; ++i) d[i] = p + scaleRgb(d[i], inv);
        }
    }
}

}  // namespace engine::soft
