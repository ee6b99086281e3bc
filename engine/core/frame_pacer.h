#pragma once

namespace engine {

// Turns real time into game frames at a fixed rate with even gaps: each frame is due at its own
// moment on a fixed grid (not "a frame time after the last one", which drifts and bunches), may
// run a little early so that waking up a hair too soon does not cost a whole frame, and after a
// stall catches up a few frames at most, then drops the rest of the time.
class FramePacer {
public:
    FramePacer(double frameMs, int maxCatchUp, double earlyMs = 2.0);
    void restart(double nowMs);                    // the next frame is due one frame from now (start, after a pause)
    int framesDue(double nowMs);                   // how many frames to run now, 0..maxCatchUp
    double waitMs(double nowMs) const;             // until the next frame is due
    bool droppedTime() const { return dropped_; }  // the last framesDue() gave up a stall's time

private:
    double frameMs_, earlyMs_;
    int maxCatchUp_;
    double next_ = 0;
    bool dropped_ = false;
};

}  // namespace engine
