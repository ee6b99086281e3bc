#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace engine {

class Clock;

// One scheduled timer. Hold the shared_ptr to cancel, pause or resume it.
struct Timer {
    double delay = 0;    // ms between firings
    int iterations = 1;  // 0 = forever
    int fired = 0;
    double nextDue = 0;           // game ms
    double pausedRemaining = -1;  // >= 0 while paused
    bool cancelled = false;
    std::function<void()> fn;
    uint64_t order = 0;  // creation order, to fire same-frame timers deterministically
};
using TimerRef = std::shared_ptr<Timer>;

// Timer service. A due timer fires at most once per frame (so an 8 ms repeating timer runs once
// per displayed frame); its next due time is scheduled from the previous due time, not from the
// frame time, so a 1200 ms timer does not drift.
class Timers {
public:
    explicit Timers(const Clock& clock) : clock_(clock) {}

    TimerRef performWithDelay(double delayMs, std::function<void()> fn, int iterations = 1);
    void cancel(const TimerRef& t);
    void pause(const TimerRef& t);
    void resume(const TimerRef& t);
    void cancelAll();
    void pauseAll();  // used when the window is minimised
    void resumeAll();
    size_t activeCount() const;

    // Frame step: fires every timer due at the clock's current time, each at most once.
    // Timers created during this call first fire on a later frame.
    void update();

private:
    const Clock& clock_;
    std::vector<TimerRef> timers_;
    uint64_t nextOrder_ = 0;
    bool allPaused_ = false;  // pauseAll: the whole service is frozen
    double allPausedAt_ = 0;
    bool updating_ = false;
    void compact();
};

}  // namespace engine
