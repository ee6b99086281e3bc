#pragma once
#include <cstdint>

namespace engine {

// Game time and wall time from one place. In a window game time follows the real clock;
// headless it is virtual and only moves when the frame loop advances it, so runs repeat exactly.
// The wall clock (Unix seconds, local calendar) is derived from the same source so tests can set it.
class Clock {
public:
    // virtualTime: headless. wallStartSeconds: Unix time at game time 0 (the --seed of a run).
    Clock(bool virtualTime, int64_t wallStartSeconds);

    bool isVirtual() const { return virtual_; }
    double now() const { return nowMs_; }  // ms of game time since start
    void advance(double ms);               // moves game time forward (both modes; the loop calls it)

    int64_t wallSeconds() const;        // wall start + elapsed game time
    int dayOfYear() const;              // local time, 1..366
    int year() const;                   // local time
    void setWall(int64_t unixSeconds);  // resets the wall clock to this instant at the current game time
    // Replays: game time jumps to the recorded moment (before the first frame is run).
    void jumpTo(double ms) { nowMs_ = ms; }

private:
    bool virtual_;
    double nowMs_ = 0;
    int64_t wallAtZero_;
};

}  // namespace engine
