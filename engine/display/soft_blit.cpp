#include "engine/display/soft_blit.h"

#include <algorithm>
#include <cmath>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace engine::soft {

namespace {
// Larger pictures are not warped (their fixed-point positions would not fit).
constexpr int kMaxWarpSource = 16000;

// Rows are blended eight pixels at a time where the processor has AVX2 (decided once), unless
// the baseline is asked for.
bool processorHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}
const bool kHasAvx2 = processorHasAvx2();
bool g_avx2 = kHasAvx2;
}  // namespace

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

SDL_Surface* makeBorderedCopy(SDL_Surface* src, const SDL_Rect& from, SDL_Color tint) {
    if (from.w <= 0 || from.h <= 0 || from.w > kMaxWarpSource || from.h > kMaxWarpSource) return nullptr;
    SDL_Surface* out = SDL_CreateRGBSurfaceWithFormat(0, from.w + 2, from.h + 2, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!out) return nullptr;
    for (int y = 0; y < out->h; ++y) std::fill_n(rowOf(out, y), out->w, 0u);
    const uint32_t tr = tint.r, tg = tint.g, tb = tint.b;
    // Only what lies inside the source picture; the rest of the rectangle stays clear.
    const int x0 = std::max(from.x, 0), x1 = std::min(from.x + from.w, src->w);
    const int y0 = std::max(from.y, 0), y1 = std::min(from.y + from.h, src->h);
    for (int y = y0; y < y1; ++y) {
        const uint32_t* in = rowOf(src, y);
        uint32_t* row = rowOf(out, y - from.y + 1) + 1 - from.x;
        for (int x = x0; x < x1; ++x) {
            uint32_t p = in[x], a = p >> 24;
            uint32_t r = (((p >> 16) & 255) * tr * a + 32512) / 65025;
            uint32_t g = (((p >> 8) & 255) * tg * a + 32512) / 65025;
            uint32_t b = ((p & 255) * tb * a + 32512) / 65025;
            row[x] = a << 24 | r << 16 | g << 8 | b;
        }
    }
    return out;
}

bool makeWarp(const SDL_Surface* bordered, const Xf& m, double bx, double by, double bw, double bh, Warp& out) {
    const SDL_FPoint q[4] = {m.apply(bx, by), m.apply(bx + bw, by), m.apply(bx + bw, by + bh), m.apply(bx, by + bh)};
    float x0 = q[0].x, x1 = q[0].x, y0 = q[0].y, y1 = q[0].y;
    for (const auto& p : q)
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    const double det = m.a * m.d - m.b * m.c;
    if (!bordered || bw <= 0 || bh <= 0 || std::abs(det) < 1e-12 || !std::isfinite(det)) return false;
    if (!(x1 - x0 < 16384 && y1 - y0 < 16384)) return false;  // also refuses NaN
    out.x0 = int(std::floor(x0)), out.y0 = int(std::floor(y0));
    out.x1 = int(std::ceil(x1)), out.y1 = int(std::ceil(y1));
    if (out.x1 <= out.x0 || out.y1 <= out.y0) return false;
    out.srcW = bordered->w, out.srcH = bordered->h;
    // The copy's pixel centres sit at whole positions: texel n of the picture is texel n + 1 here.
    const double su = (out.srcW - 2) / bw, sv = (out.srcH - 2) / bh;
    const double ia = m.d / det, ic = -m.c / det, ib = -m.b / det, id = m.a / det;
    const double X = out.x0 + 0.5 - m.tx, Y = out.y0 + 0.5 - m.ty;
    out.u0 = ((ia * X + ic * Y) - bx) * su + 0.5;
    out.v0 = ((ib * X + id * Y) - by) * sv + 0.5;
    out.dui = ia * su, out.duj = ic * su, out.dvi = ib * sv, out.dvj = id * sv;
    return true;
}

namespace {

// x rounded to the nearest whole number, halves away from zero (as llround, for |x| < 2^52, without
// the library call): x minus its whole part is exact.
inline int64_t roundHalfAway(double x) {
    int64_t t = int64_t(x);
    const double rest = x - double(t);
    if (rest >= 0.5) ++t;
    if (rest <= -0.5) --t;
    return t;
}

// A step along a row of a warp, and the reciprocal that estimates how many steps reach a value.
struct Step {
    int64_t d = 0;
    double inv = 0;
    explicit Step(int64_t step) : d(step), inv(step ? 1.0 / double(step) : 0) {}
};

// The least n with f0 + n * d >= t, for d > 0: estimated in floating point, then made exact (the
// estimate is off by one at most).
inline int64_t firstAtLeast(int64_t f0, int64_t d, double inv, int64_t t) {
    int64_t n = int64_t(double(t - f0) * inv);
    while (f0 + (n - 1) * d >= t) --n;
    while (f0 + n * d < t) ++n;
    return n;
}

// Narrows the steps [na, nb) to those n where lo <= f0 + n * d < hi.
inline void narrowSpan(int64_t f0, const Step& s, int64_t lo, int64_t hi, int64_t& na, int64_t& nb) {
    if (s.d == 0) {
        if (f0 < lo || f0 >= hi) nb = na;
        return;
    }
    // Going down, f0 + n * d < t is -f0 + n * -d >= 1 - t.
    const int64_t a = s.d > 0 ? firstAtLeast(f0, s.d, s.inv, lo) : firstAtLeast(-f0, -s.d, -s.inv, 1 - hi);
    const int64_t b = s.d > 0 ? firstAtLeast(f0, s.d, s.inv, hi) : firstAtLeast(-f0, -s.d, -s.inv, 1 - lo);
    na = std::max(na, a), nb = std::min(nb, b);
}

// (p * (256 - f) + q * f) / 256, rounded, on each channel of two packed pixels (two channels at a
// time in 16-bit fields, which cannot carry into each other).
inline uint32_t lerpPixel(uint32_t p, uint32_t q, uint32_t f) {
    const uint32_t g = 256 - f;
    const uint32_t rb = (((p & 0x00ff00ffu) * g + (q & 0x00ff00ffu) * f + 0x00800080u) >> 8) & 0x00ff00ffu;
    const uint32_t ag = ((((p >> 8) & 0x00ff00ffu) * g + ((q >> 8) & 0x00ff00ffu) * f + 0x00800080u)) & 0xff00ff00u;
    return rb | ag;
}

enum class WarpMode { Blend, BlendFaded, Store };

// One row's span: every sample's four texels lie inside the bordered copy.
template <WarpMode kMode, bool kSmooth>
void warpRow(const SDL_Surface* src, int64_t u, int64_t v, int64_t du, int64_t dv, uint32_t* __restrict d, int n,
             uint32_t k) {
    const auto* base = static_cast<const uint8_t*>(src->pixels);
    const int pitch = src->pitch;
    for (int i = 0; i < n; ++i, u += du, v += dv) {
        uint32_t s;
        if constexpr (kSmooth) {
            const auto* r0 = reinterpret_cast<const uint32_t*>(base + (v >> 16) * pitch) + (u >> 16);
            const auto* r1 = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(r0) + pitch);
            const uint32_t fu = uint32_t(u >> 8) & 255, fv = uint32_t(v >> 8) & 255;
            s = lerpPixel(lerpPixel(r0[0], r0[1], fu), lerpPixel(r1[0], r1[1], fu), fv);
        } else {
            s = reinterpret_cast<const uint32_t*>(base + ((v + 0x8000) >> 16) * pitch)[(u + 0x8000) >> 16];
        }
        if constexpr (kMode == WarpMode::Store) {
            d[i] = s;
        } else if constexpr (kMode == WarpMode::Blend) {
            d[i] = (s & 0x00ffffffu) + scaleRgb(d[i], 255 - (s >> 24));
        } else {
            if (!(s >> 24)) continue;
            const uint32_t a = ((s >> 24) * k + 127) / 255;
            d[i] = scaleRgb(s, k) + scaleRgb(d[i], 255 - a);
        }
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Each channel of eight packed pixels times its pixel's factor (0..255) over 255, rounded as
// scaleRgb rounds, in 16-bit fields; the alpha byte comes out clear, as scaleRgb leaves it.
__attribute__((target("avx2"))) inline __m256i scalePixels(__m256i p, __m256i factor) {
    const __m256i zero = _mm256_setzero_si256(), half = _mm256_set1_epi16(128);
    factor = _mm256_or_si256(factor, _mm256_slli_epi32(factor, 16));  // in both 16-bit halves of its pixel
    const __m256i fLo = _mm256_unpacklo_epi32(factor, factor), fHi = _mm256_unpackhi_epi32(factor, factor);
    __m256i lo = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(p, zero), fLo), half);
    __m256i hi = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(p, zero), fHi), half);
    lo = _mm256_srli_epi16(_mm256_add_epi16(lo, _mm256_srli_epi16(lo, 8)), 8);
    hi = _mm256_srli_epi16(_mm256_add_epi16(hi, _mm256_srli_epi16(hi, 8)), 8);
    return _mm256_and_si256(_mm256_packus_epi16(lo, hi), _mm256_set1_epi32(0x00ffffff));
}

// A nearest-texel row of a warp blended eight pixels at a time, straight across the warp's box:
// a pixel whose sample falls outside [0, uMax) x [0, vMax) is left alone, which is the span the
// baseline finds for the row, and every other one gets the baseline's integer formula per
// channel, so the bytes are the same. Positions in 32-bit lanes (the caller checks they fit).
// `room` pixels from d on belong to the frame's row: whole vectors are read and written back
// there, the pixels outside the span unchanged.
template <WarpMode kMode>
__attribute__((target("avx2"))) void warpRowNearestAvx2(const SDL_Surface* src, int64_t u, int64_t v, int64_t du,
                                                        int64_t dv, int64_t uMax, int64_t vMax, uint32_t* __restrict d,
                                                        int n, int room, uint32_t k) {
    const auto* texels = static_cast<const int*>(src->pixels);
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), full = _mm256_set1_epi32(255);
    const __m256i rowStep = _mm256_set1_epi32(src->pitch / 4), rgb = _mm256_set1_epi32(0x00ffffff);
    const __m256i kk = _mm256_set1_epi32(int(k)), below = _mm256_set1_epi32(-1);
    const __m256i uEnd = _mm256_set1_epi32(int(uMax)), vEnd = _mm256_set1_epi32(int(vMax));
    __m256i us = _mm256_add_epi32(_mm256_set1_epi32(int(u)), _mm256_mullo_epi32(lane, _mm256_set1_epi32(int(du))));
    __m256i vs = _mm256_add_epi32(_mm256_set1_epi32(int(v)), _mm256_mullo_epi32(lane, _mm256_set1_epi32(int(dv))));
    const __m256i us8 = _mm256_set1_epi32(int(du * 8)), vs8 = _mm256_set1_epi32(int(dv * 8));
    const __m256i half = _mm256_set1_epi32(0x8000);
    for (int i = 0; i < n; i += 8, us = _mm256_add_epi32(us, us8), vs = _mm256_add_epi32(vs, vs8)) {
        __m256i on = _mm256_and_si256(_mm256_cmpgt_epi32(us, below), _mm256_cmpgt_epi32(uEnd, us));
        on = _mm256_and_si256(on, _mm256_and_si256(_mm256_cmpgt_epi32(vs, below), _mm256_cmpgt_epi32(vEnd, vs)));
        on = _mm256_and_si256(on, _mm256_cmpgt_epi32(_mm256_set1_epi32(n - i), lane));
        if (_mm256_testz_si256(on, on)) continue;
        const __m256i col = _mm256_srai_epi32(_mm256_add_epi32(us, half), 16);
        const __m256i row = _mm256_srai_epi32(_mm256_add_epi32(vs, half), 16);
        const __m256i at = _mm256_add_epi32(_mm256_mullo_epi32(row, rowStep), col);
        const __m256i s = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), texels, at, on, 4);
        const bool whole = room - i >= 8;
        int* out = reinterpret_cast<int*>(d + i);
        const __m256i dp =
            whole ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out)) : _mm256_maskload_epi32(out, on);
        const __m256i sa = _mm256_srli_epi32(s, 24);
        __m256i r;
        if constexpr (kMode == WarpMode::Blend) {
            r = _mm256_add_epi32(_mm256_and_si256(s, rgb), scalePixels(dp, _mm256_sub_epi32(full, sa)));
        } else {
            // (sa * k + 127) / 255, which is (x * 0x8081) >> 23 for x below 66,299.
            const __m256i x = _mm256_add_epi32(_mm256_mullo_epi32(sa, kk), _mm256_set1_epi32(127));
            const __m256i a = _mm256_srli_epi32(_mm256_mullo_epi32(x, _mm256_set1_epi32(0x8081)), 23);
            r = _mm256_add_epi32(scalePixels(s, kk), scalePixels(dp, _mm256_sub_epi32(full, a)));
            on = _mm256_andnot_si256(_mm256_cmpeq_epi32(sa, _mm256_setzero_si256()), on);  // clear texels leave it be
        }
        r = _mm256_blendv_epi8(dp, r, on);
        if (whole)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), r);
        else
            _mm256_maskstore_epi32(out, on, r);
    }
}
#endif

// Whether a warp's nearest-texel rows can run eight at a time: every position across its box (and
// eight steps past it) fits 32-bit lanes with room to spare.
bool fitsLanes(const Warp& w, int64_t du, int64_t dv) {
    const double wide = double(w.x1 - w.x0 + 8), high = double(w.y1 - w.y0);
    const double uFar = (std::abs(w.u0) + std::abs(w.duj) * high) * 65536.0 + std::abs(double(du)) * wide;
    const double vFar = (std::abs(w.v0) + std::abs(w.dvj) * high) * 65536.0 + std::abs(double(dv)) * wide;
    return uFar < double(1 << 30) && vFar < double(1 << 30);
}

template <WarpMode kMode>
void warpInto(SDL_Surface* dst, int dx, int dy, const SDL_Surface* src, const Warp& w, const SDL_Rect& clip,
              uint32_t k) {
    const int xa = std::max(w.x0, clip.x), xb = std::min(w.x1, clip.x + clip.w);
    const int ya = std::max(w.y0, clip.y), yb = std::min(w.y1, clip.y + clip.h);
    if (xa >= xb) return;
    const Step du(roundHalfAway(w.dui * 65536.0)), dv(roundHalfAway(w.dvi * 65536.0));
    const int64_t uMax = int64_t(w.srcW - 1) << 16, vMax = int64_t(w.srcH - 1) << 16;
    const bool lanes = g_avx2 && !w.smooth && fitsLanes(w, du.d, dv.d);
    for (int y = ya; y < yb; ++y) {
        // Rows depend only on their distance from the box's top, so a band or a copy draws the same.
        const int64_t u = roundHalfAway((w.u0 + w.duj * (y - w.y0)) * 65536.0);
        const int64_t v = roundHalfAway((w.v0 + w.dvj * (y - w.y0)) * 65536.0);
#if defined(__x86_64__) || defined(__i386__)
        if constexpr (kMode != WarpMode::Store) {
            if (lanes) {
                const int64_t n0 = xa - w.x0;
                warpRowNearestAvx2<kMode>(src, u + n0 * du.d, v + n0 * dv.d, du.d, dv.d, uMax, vMax,
                                          rowOf(dst, y - dy) + (xa - dx), xb - xa, dst->w - (xa - dx), k);
                continue;
            }
        }
#endif
        int64_t na = xa - w.x0, nb = xb - w.x0;
        narrowSpan(u, du, 0, uMax, na, nb);
        narrowSpan(v, dv, 0, vMax, na, nb);
        if (na >= nb) continue;
        uint32_t* row = rowOf(dst, y - dy) + (w.x0 + na - dx);
        if (w.smooth)
            warpRow<kMode, true>(src, u + na * du.d, v + na * dv.d, du.d, dv.d, row, int(nb - na), k);
        else
            warpRow<kMode, false>(src, u + na * du.d, v + na * dv.d, du.d, dv.d, row, int(nb - na), k);
    }
}

}  // namespace

void blendWarp(SDL_Surface* dst, const SDL_Surface* bordered, const Warp& w, const SDL_Rect& clip, uint32_t k) {
    if (k == 0) return;
    if (k == 255)
        warpInto<WarpMode::Blend>(dst, 0, 0, bordered, w, clip, k);
    else
        warpInto<WarpMode::BlendFaded>(dst, 0, 0, bordered, w, clip, k);
}

SDL_Surface* makeWarpedCopy(const SDL_Surface* bordered, const Warp& w) {
    SDL_Surface* out = SDL_CreateRGBSurfaceWithFormat(0, w.x1 - w.x0, w.y1 - w.y0, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!out) return nullptr;
    for (int y = 0; y < out->h; ++y) std::fill_n(rowOf(out, y), out->w, 0u);
    warpInto<WarpMode::Store>(out, w.x0, w.y0, bordered, w, {w.x0, w.y0, out->w, out->h}, 255);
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

#endif

void blendRow(const uint32_t* __restrict s, uint32_t* __restrict d, int n) {
#if defined(__x86_64__) || defined(__i386__)
    if (g_avx2) return blendRowAvx2(s, d, n);
#endif
    blendRowBaseline(s, d, n);
}

}  // namespace

void useBaselineBlending(bool on) { g_avx2 = kHasAvx2 && !on; }
bool blendsWithAvx2() { return g_avx2; }

// Blends a premultiplied sprite at (x, y), clipped, with an overall opacity k (0..255).
void blendSprite(SDL_Surface* dst, SDL_Surface* sp, int x, int y, const SDL_Rect& clip, uint32_t k) {
    int x0 = std::max(x, clip.x), y0 = std::max(y, clip.y);
    int x1 = std::min(x + sp->w, clip.x + clip.w), y1 = std::min(y + sp->h, clip.y + clip.h);
    for (int yy = y0; yy < y1; ++yy) {
        const uint32_t* __restrict s = rowOf(sp, yy - y) + (x0 - x);
        uint32_t* __restrict d = rowOf(dst, yy) + x0;
        const int n = x1 - x0;
        if (k == 255) {
            blendRow(s, d, n);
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
