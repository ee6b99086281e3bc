#include "engine/core/timers.h"

#include <algorithm>
#include <cmath>

#include "engine/core/assert.h"
#include "engine/core/clock.h"

namespace engine {

namespace {
// Frame times accumulate 1000/60 in floating point; a timer due "at" a frame must not slip to
// the next one by a rounding error.
constexpr double kDueSlack = 1e-6;

bool finished(const Timer& t) { return t.cancelled || (t.iterations > 0 && t.fired >= t.iterations); }
}  // namespace

TimerRef Timers::performWithDelay(double delayMs, std::function<void()> fn, int iterations) {
    QUILLOW_ASSERT(std::isfinite(delayMs));  // a NaN delay would never come due, or always
    QUILLOW_ASSERT(iterations >= 0);         // 0 is forever; a count below it means a bug upstream
    auto t = std::make_shared<Timer>();
    t->delay = std::max(0.0, delayMs);
    t->iterations = std::max(0, iterations);
    t->fn = std::move(fn);
    t->order = nextOrder_++;
    // While the service is frozen, the timer counts from the moment it resumes.
    t->nextDue = (allPaused_ ? allPausedAt_ : clock_.now()) + t->delay;
    timers_.push_back(t);
    return t;
}

void Timers::cancel(const TimerRef& t) {
    if (t) t->cancelled = true;
}

void Timers::pause(const TimerRef& t) {
    if (!t || t->cancelled || t->pausedRemaining >= 0) return;
    const double now = allPaused_ ? allPausedAt_ : clock_.now();
    t->pausedRemaining = std::max(0.0, t->nextDue - now);
}

void Timers::resume(const TimerRef& t) {
    if (!t || t->pausedRemaining < 0) return;
    const double now = allPaused_ ? allPausedAt_ : clock_.now();
    t->nextDue = now + t->pausedRemaining;
    t->pausedRemaining = -1;
}

void Timers::cancelAll() {
    for (auto& t : timers_) t->cancelled = true;
    if (!updating_) timers_.clear();
}

void Timers::pauseAll() {
    if (allPaused_) return;
    allPaused_ = true;
    allPausedAt_ = clock_.now();
}

void Timers::resumeAll() {
    if (!allPaused_) return;
    allPaused_ = false;
    const double shift = clock_.now() - allPausedAt_;
    for (auto& t : timers_) {
        if (t->pausedRemaining < 0) t->nextDue += shift;
    }
}

size_t Timers::activeCount() const {
    return static_cast<size_t>(
        std::count_if(timers_.begin(), timers_.end(), [](const TimerRef& t) { return !finished(*t); }));
}

void Timers::update() {
    if (allPaused_) return;
    const double now = clock_.now();
    const bool outermost = !updating_;
    updating_ = true;
    // Only the timers that existed when the step began; ones created by callbacks wait a frame.
    const size_t n = timers_.size();
    for (size_t i = 0; i < n && i < timers_.size(); ++i) {
        TimerRef t = timers_[i];  // a callback may grow the vector
        if (finished(*t) || t->pausedRemaining >= 0 || now + kDueSlack < t->nextDue) continue;
        ++t->fired;
        QUILLOW_ASSERT(t->iterations == 0 || t->fired <= t->iterations);
        // From the previous due time, not from now: no drift. Still behind after a long frame?
        // It fires again next frame, never twice in one.
        t->nextDue += t->delay;
        if (t->fn) t->fn();
    }
    if (!outermost) return;               // the outer step compacts, once no callback is running
    QUILLOW_ASSERT(timers_.size() >= n);  // nothing is removed while callbacks run
    updating_ = false;
    compact();
}

void Timers::compact() {
    QUILLOW_ASSERT(!updating_);
    std::erase_if(timers_, [](const TimerRef& t) {
        if (!finished(*t)) return false;
        t->cancelled = true;  // a finished timer reads as cancelled to its holders
        // What the callback holds goes now, not when the last holder of the handle lets go: a
        // scope or a game keeps handles of finished timers for a while.
        t->fn = nullptr;
        return true;
    });
}

}  // namespace engine
