/*
 * Compares the caller's time with the next grid moment to decide how many frames to run, moving
 * the grid by whole frames unless the catch-up limit is exceeded.
 */
#include "engine/core/frame_pacer.h"

#include <algorithm>
#include <cmath>

namespace engine {

FramePacer::FramePacer(double frameMs, int maxCatchUp, double leadMs)
    : frameMs_(frameMs), leadMs_(std::clamp(leadMs, 0.0, frameMs / 2)), maxCatchUp_(std::max(1, maxCatchUp)) {}

void FramePacer::restart(double nowMs) {
    next_ = nowMs + frameMs_;
    moment_ = nowMs;
    dropped_ = false;
}

int FramePacer::framesDue(double nowMs) {
    dropped_ = false;
    if (nowMs + leadMs_ < next_) return 0;
    // With 10 ms frames, a 2 ms lead and next_ at 100, a call at 119 owes 1 + floor(21 / 10) = 3
    // frames; next_ becomes 130 and moment_ 120.
    const int owed = 1 + static_cast<int>(std::floor(std::max(0.0, nowMs + leadMs_ - next_) / frameMs_));
    if (owed > maxCatchUp_) {
        dropped_ = true;
        moment_ = nowMs;
        next_ = nowMs + frameMs_;  // a stall: start a fresh grid rather than race to catch up
        return maxCatchUp_;
    }
    next_ += owed * frameMs_;
    moment_ = next_ - frameMs_;
    return owed;
}

double FramePacer::waitMs(double nowMs) const { return std::max(0.0, next_ - leadMs_ - nowMs); }

}  // namespace engine
