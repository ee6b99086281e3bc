#pragma once
#include <string>

namespace engine {

// Standard easing curves: t in [0, 1] -> progress. Every curve returns exactly 0 at 0 and 1 at 1.
using Easing = double (*)(double t);

namespace easing {
double linear(double t);
double inSine(double t);
double outSine(double t);
double inOutSine(double t);
double inExpo(double t);
double outExpo(double t);
double inOutExpo(double t);
double inBack(double t);  // overshoot 1.70158
double outBack(double t);
double inOutBack(double t);
double inCirc(double t);
double outCirc(double t);
double inOutCirc(double t);
Easing byName(const std::string& name);  // "outBack", "inSine", ...; nullptr when unknown
}  // namespace easing

}  // namespace engine
