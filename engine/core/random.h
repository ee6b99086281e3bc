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

}  // namespace engine
