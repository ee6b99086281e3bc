/*
 * Computes progress along a curve for a time t between 0 and 1. Each public function hands its raw
 * formula to pinned as a template argument, and pinned settles the ends before the formula runs.
 * Sines and powers come from det so their bits match on every platform, while the circle curves
 * need just a square root. byName maps a name to the public, pinned function, not to the raw
 * formula.
 */
#include "engine/core/easing.h"

#include <cmath>
#include <map>
#include <numbers>

#include "engine/core/det_math.h"

namespace engine::easing {

namespace {
constexpr double kPi = std::numbers::pi;
constexpr double kBack = 1.70158;
constexpr double kBackInOut = kBack * 1.525;

// Every curve is pinned to exactly 0 and 1 at its ends (expo's formula misses them slightly).
template <double (*F)(double)>
double pinned(double t) {
    // Clamps t outside the range as well: at t = 1.5 inCirc would otherwise take the square root
    // of -1.25 and give NaN.
    if (t <= 0) return 0;
    if (t >= 1) return 1;
    return F(t);
}

double linearRaw(double t) { return t; }
double inSineRaw(double t) { return 1 - det::cos(t * kPi / 2); }
double outSineRaw(double t) { return det::sin(t * kPi / 2); }
double inOutSineRaw(double t) { return -(det::cos(kPi * t) - 1) / 2; }
double inExpoRaw(double t) { return det::exp2(10 * t - 10); }
double outExpoRaw(double t) { return 1 - det::exp2(-10 * t); }
double inOutExpoRaw(double t) { return t < 0.5 ? det::exp2(20 * t - 10) / 2 : (2 - det::exp2(-20 * t + 10)) / 2; }
// Dips below 0 before it rises, to about -0.1 near t = 0.42, so progress is not confined to [0,
// 1].
double inBackRaw(double t) { return (kBack + 1) * t * t * t - kBack * t * t; }
double outBackRaw(double t) {
    // u runs from -1 to 0, which makes this 1 - inBack(1 - t): it peaks at about 1.1 near t =
    // 0.58.
    const double u = t - 1;
    return 1 + (kBack + 1) * u * u * u + kBack * u * u;
}
double inOutBackRaw(double t) {
    // Both halves give 0.5 at t = 0.5, so the curve has no jump where they meet.
    if (t < 0.5) return ((2 * t) * (2 * t) * ((kBackInOut + 1) * 2 * t - kBackInOut)) / 2;
    return ((2 * t - 2) * (2 * t - 2) * ((kBackInOut + 1) * (t * 2 - 2) + kBackInOut) + 2) / 2;
}
double inCircRaw(double t) { return 1 - std::sqrt(1 - t * t); }
double outCircRaw(double t) { return std::sqrt(1 - (t - 1) * (t - 1)); }
double inOutCircRaw(double t) {
    if (t < 0.5) return (1 - std::sqrt(1 - 4 * t * t)) / 2;
    return (std::sqrt(1 - (-2 * t + 2) * (-2 * t + 2)) + 1) / 2;
}
}  // namespace

double linear(double t) { return pinned<linearRaw>(t); }
double inSine(double t) { return pinned<inSineRaw>(t); }
double outSine(double t) { return pinned<outSineRaw>(t); }
double inOutSine(double t) { return pinned<inOutSineRaw>(t); }
double inExpo(double t) { return pinned<inExpoRaw>(t); }
double outExpo(double t) { return pinned<outExpoRaw>(t); }
double inOutExpo(double t) { return pinned<inOutExpoRaw>(t); }
double inBack(double t) { return pinned<inBackRaw>(t); }
double outBack(double t) { return pinned<outBackRaw>(t); }
double inOutBack(double t) { return pinned<inOutBackRaw>(t); }
double inCirc(double t) { return pinned<inCircRaw>(t); }
double outCirc(double t) { return pinned<outCircRaw>(t); }
double inOutCirc(double t) { return pinned<inOutCircRaw>(t); }

Easing byName(const std::string& name) {
    // Built at the first call and then kept. A new curve needs an entry here to be found; names
    // match exactly, case included.
    static const std::map<std::string, Easing> table = {
        {"linear", linear},       {"inSine", inSine},       {"outSine", outSine},     {"inOutSine", inOutSine},
        {"inExpo", inExpo},       {"outExpo", outExpo},     {"inOutExpo", inOutExpo}, {"inBack", inBack},
        {"outBack", outBack},     {"inOutBack", inOutBack}, {"inCirc", inCirc},       {"outCirc", outCirc},
        {"inOutCirc", inOutCirc},
    };
    const auto it = table.find(name);
    return it == table.end() ? nullptr : it->second;
}

}  // namespace engine::easing
