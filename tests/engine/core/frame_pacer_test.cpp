#include "engine/core/frame_pacer.h"

#include <gtest/gtest.h>

#include <vector>

using engine::FramePacer;

namespace {

constexpr double kFrame = 1000.0 / 60.0;

// Real moments the loop wakes at, and the frames due at each.
struct Wake {
    double atMs;
    int frames;
};

void expectFrames(FramePacer& pacer, const std::vector<Wake>& wakes) {
    for (const auto& w : wakes) EXPECT_EQ(pacer.framesDue(w.atMs), w.frames) << "at " << w.atMs << " ms";
}

// Frames fall on a fixed grid: waking a little late does not push the following frames later, and
// waking a hair early (timer slack) still runs the frame instead of sleeping again for nothing.
TEST(FramePacer, FramesFallOnAFixedGridWhateverTheWakeUpJitter) {
    FramePacer pacer(kFrame, 4);
    pacer.restart(0);
    expectFrames(pacer, {{5, 0}, {16.0, 1}, {33.9, 1}, {49.2, 1}, {60, 0}, {66.0, 1}, {83.4, 1}});
    EXPECT_NEAR(pacer.waitMs(83.4), 6 * kFrame - 2 - 83.4, 1e-9);  // wakes to draw 2 ms ahead
    EXPECT_EQ(pacer.waitMs(200), 0);
}

// A frame is drawn up to the lead before its moment and shown at the moment: how early the loop
// woke changes when drawing starts, never when the frame is shown.
TEST(FramePacer, FramesDrawnAheadAreShownAtTheirMoment) {
    FramePacer pacer(kFrame, 4, 6);
    pacer.restart(0);
    EXPECT_NEAR(pacer.waitMs(0), kFrame - 6, 1e-9);
    for (double wake : {kFrame - 6, kFrame - 0.5, kFrame + 1}) {
        FramePacer p(kFrame, 4, 6);
        p.restart(0);
        ASSERT_EQ(p.framesDue(wake), 1) << wake;
        EXPECT_NEAR(p.momentMs(), kFrame, 1e-9) << wake;
    }
    EXPECT_EQ(pacer.framesDue(kFrame - 6.5), 0);  // too early even to draw
    // Catching up: the last of the frames owed is shown at its own moment, already past.
    EXPECT_EQ(pacer.framesDue(3 * kFrame + 1), 3);
    EXPECT_NEAR(pacer.momentMs(), 3 * kFrame, 1e-9);
    // The lead is at most half a frame, or frames would be drawn two moments ahead.
    FramePacer greedy(kFrame, 4, 50);
    greedy.restart(0);
    EXPECT_NEAR(greedy.waitMs(0), kFrame / 2, 1e-9);
}

// A late wake-up owes the frames it missed, up to the catch-up limit; a longer stall runs that
// many and drops the rest, then starts a fresh grid from the moment it ended.
TEST(FramePacer, CatchesUpAFewFramesAndDropsALongStall) {
    FramePacer pacer(kFrame, 4);
    pacer.restart(0);
    EXPECT_EQ(pacer.framesDue(51), 3);  // frames due at 16.7, 33.3 and 50
    EXPECT_FALSE(pacer.droppedTime());
    EXPECT_EQ(pacer.framesDue(1000), 4);
    EXPECT_TRUE(pacer.droppedTime());
    expectFrames(pacer, {{1010, 0}, {1016.7, 1}, {1033.4, 1}});
    EXPECT_FALSE(pacer.droppedTime());
    pacer.restart(5000);  // after a pause nothing is owed for the time away
    expectFrames(pacer, {{5010, 0}, {5017, 1}});
}

}  // namespace
