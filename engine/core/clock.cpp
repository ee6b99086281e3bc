/*
 * Keeps one count of elapsed game milliseconds and derives wall time from it on demand, adding the
 * whole seconds elapsed to a base instant.
 */
#include "engine/core/clock.h"

#include <cmath>
#include <ctime>

namespace engine {

namespace {
std::tm localTm(int64_t unixSeconds) {
    std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm out{};
    localtime_r(&t, &out);
    return out;
}
}  // namespace

Clock::Clock(bool virtualTime, int64_t wallStartSeconds)
    : virtual_(virtualTime), wallAtZero_(wallStartSeconds != 0 ? wallStartSeconds : std::time(nullptr)) {}

void Clock::advance(double ms) {
    if (ms > 0) nowMs_ += ms;
}

int64_t Clock::wallSeconds() const { return wallAtZero_ + static_cast<int64_t>(std::floor(nowMs_ / 1000.0)); }

int Clock::dayOfYear() const { return localTm(wallSeconds()).tm_yday + 1; }

int Clock::year() const { return localTm(wallSeconds()).tm_year + 1900; }

void Clock::setWall(int64_t unixSeconds) {
    // The base is moved back by the seconds already elapsed: at 2500 ms, setting 1000 stores 998,
    // so wallSeconds() gives 998 + 2 = 1000.
    wallAtZero_ = unixSeconds - static_cast<int64_t>(std::floor(nowMs_ / 1000.0));
}

}  // namespace engine
