/*
 * Drives Timers on a virtual clock, one 60 Hz frame at a time, and checks when callbacks run. Each
 * rig frame updates the timers before it moves the clock, so a callback reads the time of the
 * frame that ran it. A timer fires on the first frame at or after its due time, hence the
 * tolerance of one frame late but none early.
 */
#include "engine/core/timers.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/core/clock.h"

namespace engine {
namespace {

constexpr double kFrame = 1000.0 / 60.0;

struct TimerRig {
    Clock clock{true, 1'700'000'000};
    Timers timers{clock};
    void frame() {
        timers.update();
        clock.advance(kFrame);
    }
};

TEST(Timers, RepeatingTimerKeepsItsPeriodForTenMinutes) {
    TimerRig rig;
    std::vector<double> firedAt;
    rig.timers.performWithDelay(
        1200, [&] { firedAt.push_back(rig.clock.now()); }, 0);
    while (rig.clock.now() <= 600'000 + 1e-6) rig.frame();

    ASSERT_EQ(firedAt.size(), 500u);
    for (size_t k = 0; k < firedAt.size(); ++k) {
        // Due times count from the start, so lateness carried from one firing into the next would
        // add up over 500 periods and break the bound.
        const double due = 1200.0 * static_cast<double>(k + 1);
        EXPECT_GE(firedAt[k], due - 1e-6) << "firing " << k;
        EXPECT_LT(firedAt[k], due + kFrame) << "firing " << k;
    }
}

TEST(Timers, ShortTimerFiresOncePerFrameNeverTwice) {
    TimerRig rig;
    int forever = 0, counted = 0;
    rig.timers.performWithDelay(
        8, [&] { ++forever; }, 0);
    rig.timers.performWithDelay(
        1, [&] { ++counted; }, 3);
    rig.frame();  // created at 0: first due at 8 / 1 ms, so the frame at 0 fires nothing
    EXPECT_EQ(forever, 0);
    for (int f = 1; f <= 120; ++f) {
        rig.frame();
        // At 16.7 ms the 8 ms timer has been due twice, at 8 and 16, yet runs once.
        ASSERT_EQ(forever, f);
    }
    EXPECT_EQ(counted, 3);  // spread over three frames, not burst in one
    EXPECT_EQ(rig.timers.activeCount(), 1u);
}

TEST(Timers, CancelFromOwnCallbackAndCreateInsideCallbacks) {
    TimerRig rig;
    int fired = 0, childFired = 0;
    double childAt = -1, parentAt = -1;
    TimerRef self;
    // The callback holds self by reference because the handle is assigned only after the callback
    // has been built.
    self = rig.timers.performWithDelay(
        100,
        [&] {
            if (++fired == 3) rig.timers.cancel(self);
        },
        0);
    rig.timers.performWithDelay(50, [&] {
        parentAt = rig.clock.now();
        // A zero delay must still wait for the next update, or callbacks that keep making such
        // timers could hold one update forever.
        rig.timers.performWithDelay(0, [&] {
            ++childFired;
            childAt = rig.clock.now();
        });
    });
    for (int f = 0; f < 60; ++f) rig.frame();

    EXPECT_EQ(fired, 3);
    EXPECT_TRUE(self->cancelled);
    EXPECT_EQ(childFired, 1);
    EXPECT_NEAR(childAt, parentAt + kFrame, 1e-6);  // the next frame, not the one that made it
    EXPECT_EQ(rig.timers.activeCount(), 0u);
}

TEST(Timers, PauseKeepsTheRemainingDelay) {
    TimerRig rig;
    double firedAt = -1;
    auto t = rig.timers.performWithDelay(500, [&] { firedAt = rig.clock.now(); });
    while (rig.clock.now() < 200) rig.frame();
    const double pausedAt = rig.clock.now();
    rig.timers.pause(t);
    while (rig.clock.now() < 2000) rig.frame();
    EXPECT_LT(firedAt, 0);
    const double resumedAt = rig.clock.now();
    rig.timers.resume(t);
    while (firedAt < 0 && rig.clock.now() < 5000) rig.frame();
    // Created at 0 and paused near 200, the timer has about 300 ms left, so resuming near 2000
    // makes it due near 2300.
    const double expected = resumedAt + (500 - pausedAt);
    EXPECT_GE(firedAt, expected - 1e-6);
    EXPECT_LT(firedAt, expected + kFrame);
}

TEST(Timers, PauseAllFreezesEveryTimerAndResumeAllShiftsThem) {
    TimerRig rig;
    int a = 0;
    auto held = rig.timers.performWithDelay(
        100, [&] { ++a; }, 0);
    rig.timers.pause(held);  // paused on its own: resumeAll must not wake it
    int b = 0;
    rig.timers.performWithDelay(100, [&] { ++b; });
    rig.timers.pauseAll();
    while (rig.clock.now() < 1000) rig.frame();
    EXPECT_EQ(b, 0);
    rig.timers.resumeAll();
    const double resumedAt = rig.clock.now();
    while (rig.clock.now() < resumedAt + 90) rig.frame();
    // b was paused at 0 with its whole 100 ms left: not due 90 ms after resuming, while 120 leaves
    // room for one 16.7 ms frame.
    EXPECT_EQ(b, 0);
    while (rig.clock.now() < resumedAt + 120) rig.frame();
    EXPECT_EQ(b, 1);
    EXPECT_EQ(a, 0);
}

}  // namespace
}  // namespace engine
