// The game's own maths: close to the C library's, exact at the points that matter, and the same
// bits wherever it runs (the pinned values below are what gcc and clang, -O0 to -O2, -march=native,
// and emscripten's WebAssembly all give).
#include "engine/core/det_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

namespace {
namespace det = engine::det;

// Distance in units in the last place.
std::int64_t ulps(double a, double b) {
    std::int64_t ia, ib;
    std::memcpy(&ia, &a, sizeof a);
    std::memcpy(&ib, &b, sizeof b);
    if (ia < 0) ia = std::numeric_limits<std::int64_t>::min() - ia;
    if (ib < 0) ib = std::numeric_limits<std::int64_t>::min() - ib;
    return ia > ib ? ia - ib : ib - ia;
}

TEST(DetMath, CloseToTheLibraryOverTheAnglesTheGameMeets) {
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> small(-7, 7), large(-20000, 20000), unit(-1, 1);
    double worstSin = 0, worstAtan = 0, worstExp = 0;
    for (int i = 0; i < 200000; ++i) {
        const double x = i % 2 ? small(random) : large(random);
        // Absolute error against 1: near a zero of sin the relative error means nothing.
        worstSin = std::max({worstSin, std::fabs(det::sin(x) - std::sin(x)), std::fabs(det::cos(x) - std::cos(x))});
        const double y = unit(random) * (i % 3 ? 1 : 1e6), z = unit(random);
        worstAtan = std::max(worstAtan, std::fabs(det::atan2(y, z) - std::atan2(y, z)));
        const double e = small(random) * 3;
        worstExp = std::max(worstExp, static_cast<double>(ulps(det::exp2(e), std::exp2(e))));
    }
    EXPECT_LT(worstSin, 4e-16);
    EXPECT_LT(worstAtan, 1e-15);
    EXPECT_LE(worstExp, 8);
    // Single precision, as Box2D uses it: at most one float's last bit away.
    for (float a = -50; a < 50; a += 0.001f) {
        EXPECT_LE(ulps(det::sinf(a), std::sin(a)), 1ll << 29) << a;  // 1 float ulp = 2^29 double ulps
        EXPECT_LE(std::fabs(det::cosf(a) - std::cos(a)), 1.2e-7f) << a;
    }
}

TEST(DetMath, ExactWhereTheGameRelies) {
    // A body at rest keeps angle 0: its rotation must be exactly the identity.
    EXPECT_EQ(det::sinf(0), 0.0f);
    EXPECT_EQ(det::cosf(0), 1.0f);
    EXPECT_TRUE(std::signbit(det::sin(-0.0)));
    EXPECT_EQ(det::atan2f(0, 1), 0.0f);
    // Easing curves end where they start and stop.
    EXPECT_EQ(det::exp2(0), 1.0);
    EXPECT_EQ(det::exp2(-10), 1.0 / 1024);
    EXPECT_EQ(det::exp2(10), 1024.0);
    EXPECT_EQ(det::hypot(3, 4), 5.0);
    struct Quadrant {
        double y, x, expected;
    };
    const double pi = 3.14159265358979311600;
    for (auto q :
         {Quadrant{1, 1, pi / 4}, Quadrant{1, -1, 3 * pi / 4}, Quadrant{-1, -1, -3 * pi / 4}, Quadrant{-1, 1, -pi / 4},
          Quadrant{0, -1, pi}, Quadrant{-0.0, -1, -pi}, Quadrant{1, 0, pi / 2}, Quadrant{-1, 0, -pi / 2}})
        EXPECT_NEAR(det::atan2(q.y, q.x), q.expected, 1e-15) << q.y << "," << q.x;
    EXPECT_TRUE(std::isnan(det::sin(std::numeric_limits<double>::infinity())));
    EXPECT_TRUE(std::isnan(det::cos(std::numeric_limits<double>::quiet_NaN())));
    EXPECT_EQ(det::exp2(-2000), 0.0);
}

// These bits are part of the game: every recording replays through them. A change here changes
// games, and the rules' id with it (tools/build_id.cmake hashes engine/).
TEST(DetMath, PinnedBits) {
    struct Pin {
        double (*f)(double);
        double x;
        double expected;
    };
    const Pin pins[] = {
        {det::sin, 0.5, 0x1.eaee8744b05fp-2},      {det::sin, 2.0, 0x1.d18f6ead1b446p-1},
        {det::sin, -100.25, 0x1.1bf00980dc35dp-2}, {det::cos, 0.5, 0x1.c1528065b7d5p-1},
        {det::cos, 3.0, -0x1.fae04be85e5d2p-1},    {det::cos, 12345.678, 0x1.6b94c3bbe24b8p-1},
        {det::exp2, -3.7, 0x1.3b2c47bff8328p-4},   {det::exp2, 0.3, 0x1.3b2c47bff8329p+0},
    };
    for (auto& p : pins) EXPECT_EQ(p.f(p.x), p.expected) << std::hexfloat << p.x << " -> " << p.f(p.x);
    EXPECT_EQ(det::atan2(0.3, -0.7), 0x1.5e4c36ca0118ap+1) << std::hexfloat << det::atan2(0.3, -0.7);
}

}  // namespace
