#pragma once
#include <cstdint>
#include <random>

namespace engine {

// The one random generator of the game.
class Random {
public:
    explicit Random(uint64_t seed = 0) { seed_(seed); }
    void seed(uint64_t s) { seed_(s); }
    // Whole number in [lo, hi], both bounds included. Fractional bounds are made whole first
    // (lo rounded up, hi rounded down); if that leaves lo > hi, returns lo.
    int64_t range(double lo, double hi);
    double fraction();  // in [0, 1)

private:
    void seed_(uint64_t s) { gen_.seed(s); }
    std::mt19937_64 gen_;
};

// A fraction in [0, 1) from one draw of a 64-bit generator, mapped exactly as GCC's library maps
// it for uniform_real_distribution<double>(0, 1): the draw rounded to a double and divided by 2^64,
// and the few draws that round up to 1 kept just below it. Other libraries map differently (the
// browser's libc++ does), so the bot makes its choices through this to play the same game there.
inline double fractionAsLibstdcxx(uint64_t draw) {
    const double f = static_cast<double>(draw) * 0x1.0p-64;
    return f < 1.0 ? f : 0x1.fffffffffffffp-1;
}

}  // namespace engine
