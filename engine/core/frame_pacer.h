#pragma once

namespace engine {

// Turns real time into game frames at a fixed rate with even gaps: each frame has its own moment
// on a fixed grid (not "a frame time after the last one", which drifts and bunches). A frame is
// drawn up to `leadMs` before its moment and shown at the moment itself, so frames that take a
// little longer to draw than others still reach the screen evenly; waking up a hair late costs
// nothing either. After a stall the pacer catches up a few frames at most, then drops the rest.
class FramePacer {
public:
    FramePacer(double frameMs, int maxCatchUp, double leadMs = 2.0);
    void restart(double nowMs);                    // the next frame is due one frame from now (start, after a pause)
    int framesDue(double nowMs);                   // how many frames to run now, 0..maxCatchUp
    double waitMs(double nowMs) const;             // until the next frame should start drawing
    double momentMs() const { return moment_; }    // when the last frame given should be shown
    bool droppedTime() const { return dropped_; }  // the last framesDue() gave up a stall's time

private:
    double frameMs_, leadMs_;
    int maxCatchUp_;
    double next_ = 0, moment_ = 0;
    bool dropped_ = false;
};

}  // namespace engine
