#include "engine/core/random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace {

// Hands out one given 64-bit value, as a generator would.
struct OneDraw {
    using result_type = uint64_t;
    static constexpr uint64_t min() { return 0; }
    static constexpr uint64_t max() { return UINT64_MAX; }
    uint64_t value;
    uint64_t operator()() { return value; }
};

}  // namespace

// The bot's choices must be the native build's in every build: the mapping gives what GCC's
// uniform_real_distribution gives for the same draws, bit for bit.
TEST(FractionAsLibstdcxx, SameValuesAsGccsUniformRealDistribution) {
#ifndef __GLIBCXX__
    GTEST_SKIP() << "the reference values are GCC's library's";
#else
    for (uint64_t seed : {1ull, 1700000000ull, 0xdeadbeefcafeull}) {
        std::mt19937_64 ours(seed), theirs(seed);
        std::uniform_real_distribution<double> dist(0, 1);
        for (int i = 0; i < 100000; ++i)
            ASSERT_EQ(engine::fractionAsLibstdcxx(ours()), dist(theirs)) << seed << " " << i;
    }
    // Zero, the smallest steps, the last draws that are exact doubles, halfway cases that round
    // to even, and the draws that round up to 2^64, where a plain division would give 1.
    const uint64_t edges[] = {0,
                              1,
                              2,
                              (uint64_t{1} << 53) - 1,
                              (uint64_t{1} << 53) + 1,
                              0x8000000000000400,
                              0x8000000000000c00,
                              0xfffffffffffff7ff,
                              0xfffffffffffff800,
                              0xfffffffffffffbff,
                              0xfffffffffffffc00,
                              UINT64_MAX};
    for (uint64_t v : edges) {
        OneDraw g{v};
        const double f = engine::fractionAsLibstdcxx(v);
        EXPECT_EQ(f, std::uniform_real_distribution<double>(0, 1)(g)) << std::hex << v;
        EXPECT_LT(f, 1.0) << std::hex << v;
    }
#endif
}
