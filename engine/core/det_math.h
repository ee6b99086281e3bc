#pragma once
// The maths functions whose results reach the game's state (positions, forces, timings and so
// scores), computed by our own code from additions, multiplications, divisions and square roots
// alone, so every platform gets the same bits: glibc's sin and musl's sin (the browser build) may
// differ in the last bit, and a replay or a verification on another platform would then drift.
// Within a few units in the last place of the true value; what matters is that it is the same
// everywhere. det_math.cpp is compiled without contracting a * b + c into a fused multiply-add.
// Box2D includes this header too (for its rotations), so it stays C++11.

namespace engine {
namespace det {

double sin(double x);
double cos(double x);
void sincos(double x, double& s, double& c);
double atan2(double y, double x);
double exp2(double x);             // 2 to the power x
double hypot(double x, double y);  // sqrt(x * x + y * y), without the library's scaling
inline float sinf(float x) { return static_cast<float>(det::sin(static_cast<double>(x))); }
inline float cosf(float x) { return static_cast<float>(det::cos(static_cast<double>(x))); }
inline float atan2f(float y, float x) {
    return static_cast<float>(det::atan2(static_cast<double>(y), static_cast<double>(x)));
}

}  // namespace det
}  // namespace engine
