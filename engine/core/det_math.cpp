#include "engine/core/det_math.h"

#include <cmath>  // sqrt, floor, ldexp, fabs, nearbyint: exact in IEEE arithmetic on every platform

namespace engine::det {
namespace {

constexpr double kPi = 3.14159265358979311600e+00;
constexpr double kHalfPi = 1.57079632679489655800e+00;
constexpr double kTwoOverPi = 6.36619772367581382433e-01;
// pi/2 in three parts: the first two with their low bits zero, so k * part is exact for |k| < 2^20.
constexpr double kHalfPi1 = 1.57079632673412561417e+00;
constexpr double kHalfPi2 = 6.07710050650619224932e-11;
constexpr double kHalfPi3 = 2.02226624879595063154e-21;
constexpr double kTwoPi = 6.28318530717958623200e+00;
constexpr double kLn2 = 6.93147180559945286227e-01;

// Taylor series on |r| <= pi/4, where the first term left out is below 1e-19 of the result.
double sinKernel(double r) {
    const double z = r * r;
    // sin r = r - r z (1/3! - z/5! + z^2/7! - ...), from the highest term down.
    double p = -1.0 / 355687428096000.0;  // 1/17!
    p = p * z + 1.0 / 1307674368000.0;    // 1/15!
    p = p * z - 1.0 / 6227020800.0;       // 1/13!
    p = p * z + 1.0 / 39916800.0;         // 1/11!
    p = p * z - 1.0 / 362880.0;           // 1/9!
    p = p * z + 1.0 / 5040.0;             // 1/7!
    p = p * z - 1.0 / 120.0;              // 1/5!
    p = p * z + 1.0 / 6.0;                // 1/3!
    return r - r * z * p;
}

double cosKernel(double r) {
    const double z = r * r;
    // cos r = 1 - z (1/2! - z/4! + z^2/6! - ...).
    double p = 1.0 / 6402373705728000.0;  // 1/18!
    p = p * z - 1.0 / 20922789888000.0;   // 1/16!
    p = p * z + 1.0 / 87178291200.0;      // 1/14!
    p = p * z - 1.0 / 479001600.0;        // 1/12!
    p = p * z + 1.0 / 3628800.0;          // 1/10!
    p = p * z - 1.0 / 40320.0;            // 1/8!
    p = p * z + 1.0 / 720.0;              // 1/6!
    p = p * z - 1.0 / 24.0;               // 1/4!
    p = p * z + 1.0 / 2.0;                // 1/2!
    return 1.0 - z * p;
}

// x = quadrant * pi/2 + r with |r| <= pi/4 (a little more far out).
int reduce(double x, double& r) {
    // Angles the game meets are small; far out a reduction by a whole number of turns first keeps
    // k small (less exact there, but the same everywhere).
    if (std::fabs(x) > 1.0e5) x -= std::floor(x / kTwoPi) * kTwoPi;
    const double k = std::nearbyint(x * kTwoOverPi);
    r = ((x - k * kHalfPi1) - k * kHalfPi2) - k * kHalfPi3;
    const long long q = static_cast<long long>(k);
    return static_cast<int>(q & 3);
}

// atan t = t (1 - z/3 + z^2/5 - ...), z = t^2, for |t| <= tan(pi/12) = 0.268, where z^16 / 33 is
// below 1e-19.
double atanSmall(double t) {
    const double z = t * t;
    double p = -1.0 / 31.0;
    for (int k = 14; k >= 0; --k) p = (k % 2 == 0 ? 1.0 : -1.0) / (2 * k + 1) + z * p;
    return t * p;
}

}  // namespace

void sincos(double x, double& s, double& c) {
    if (!std::isfinite(x)) {
        s = c = x - x;  // NaN
        return;
    }
    double r = 0;
    const int quadrant = reduce(x, r);
    const double sr = sinKernel(r), cr = cosKernel(r);
    switch (quadrant) {
        case 0:
            s = sr;
            c = cr;
            break;
        case 1:
            s = cr;
            c = -sr;
            break;
        case 2:
            s = -sr;
            c = -cr;
            break;
        default:
            s = -cr;
            c = sr;
            break;
    }
}

double sin(double x) {
    if (x == 0) return x;  // keeps -0
    double s, c;
    sincos(x, s, c);
    return s;
}

double cos(double x) {
    double s, c;
    sincos(x, s, c);
    return c;
}

double atan2(double y, double x) {
    if (std::isnan(x) || std::isnan(y)) return x + y;
    if (y == 0) return std::signbit(x) ? (std::signbit(y) ? -kPi : kPi) : y;
    if (x == 0) return y > 0 ? kHalfPi : -kHalfPi;
    if (std::isinf(x) || std::isinf(y)) {
        const double a =
            std::isinf(x) ? (std::isinf(y) ? (x > 0 ? kPi / 4 : 3 * kPi / 4) : (x > 0 ? 0 : kPi)) : kHalfPi;
        return y < 0 ? -a : a;
    }
    // atan of |y/x| in [0, pi/2], then into the quadrant.
    double t = std::fabs(y) / std::fabs(x);
    double base = 0;
    bool flipped = false;
    if (t > 1) {
        t = 1 / t;
        flipped = true;
    }
    constexpr double kTan15 = 2.67949192431122706473e-01;  // tan(pi/12)
    constexpr double kSqrt3 = 1.73205080756887719318e+00;
    if (t > kTan15) {
        t = (t * kSqrt3 - 1) / (t + kSqrt3);  // atan(t) = pi/6 + atan(this)
        base = kPi / 6;
    }
    double a = base + atanSmall(t);
    if (flipped) a = kHalfPi - a;
    if (x < 0) a = kPi - a;
    return y < 0 ? -a : a;
}

double exp2(double x) {
    if (std::isnan(x)) return x;
    if (x > 1024) return HUGE_VAL;
    if (x < -1075) return 0;
    const double n = std::nearbyint(x);
    const double g = (x - n) * kLn2;  // |g| <= ln2 / 2
    // e^g by its series, to g^16 / 16! (0.35^17 / 17! is far below an ulp).
    double sum = 1, term = 1;
    for (int k = 1; k <= 16; ++k) {
        term = term * g / k;
        sum += term;
    }
    return std::ldexp(sum, static_cast<int>(n));
}

double hypot(double x, double y) { return std::sqrt(x * x + y * y); }

}  // namespace engine::det
