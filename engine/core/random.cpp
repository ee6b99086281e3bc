#include "engine/core/random.h"

#include <cmath>

namespace engine {

int64_t Random::range(double lo, double hi) {
    const auto a = static_cast<int64_t>(std::ceil(lo));
    const auto b = static_cast<int64_t>(std::floor(hi));
    if (a >= b) return a;
    // Own mapping rather than std::uniform_int_distribution, so draws do not depend on the library.
    const uint64_t span = static_cast<uint64_t>(b - a) + 1;
    const uint64_t limit = UINT64_MAX - UINT64_MAX % span;
    uint64_t v;
    do {
        v = gen_();
    } while (v >= limit);
    return a + static_cast<int64_t>(v % span);
}

double Random::fraction() { return static_cast<double>(gen_() >> 11) * 0x1.0p-53; }

}  // namespace engine
