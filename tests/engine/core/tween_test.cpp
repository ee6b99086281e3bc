/*
 * Checks easing curves at known points, then follows tweens through delay, completion,
 * cancellation and the removal of what they drive. The tweens run on a virtual clock: runUntil
 * updates the transitions at each frame up to the given time and leaves the clock one frame
 * beyond, so successive calls continue where the last stopped. The chosen times fall on whole
 * frames, which lets midpoints be compared closely.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/clock.h"
#include "engine/core/easing.h"
#include "engine/core/transition.h"
#include "engine/display/display.h"

namespace engine {
namespace {

constexpr double kFrame = 1000.0 / 60.0;

struct TweenRig {
    Clock clock{true, 1'700'000'000};
    Transitions tr{clock};
    void runUntil(double ms) {
        // The slack absorbs rounding in the summed frame times; without it the frame meant for 750
        // could land just above and be skipped.
        while (clock.now() <= ms + 1e-6) {  // the frame at `ms` included
            tr.update();
            clock.advance(kFrame);
        }
    }
};

TEST(Easing, StandardCurvesAtZeroHalfAndOne) {
    struct Row {
        const char* name;
        double half;
    };
    // inExpo at half is 2^(10 * (0.5 - 1)) = 0.03125. The back curves overshoot, so values below 0
    // or above 1 are expected.
    const Row rows[] = {
        {"linear", 0.5},        {"inSine", 0.2928932188}, {"outSine", 0.7071067812}, {"inOutSine", 0.5},
        {"inExpo", 0.03125},    {"outExpo", 0.96875},     {"inOutExpo", 0.5},        {"inBack", -0.0876975},
        {"outBack", 1.0876975}, {"inOutBack", 0.5},       {"inCirc", 0.1339745962},  {"outCirc", 0.8660254038},
        {"inOutCirc", 0.5},
    };
    for (const auto& r : rows) {
        Easing f = easing::byName(r.name);
        ASSERT_NE(f, nullptr) << r.name;
        // The ends are compared exactly: the bare inExpo formula gives about 0.001 at 0, which
        // would make a value jump as its tween starts.
        EXPECT_EQ(f(0.0), 0.0) << r.name;
        EXPECT_EQ(f(1.0), 1.0) << r.name;
        EXPECT_NEAR(f(0.5), r.half, 1e-7) << r.name;
    }
    EXPECT_EQ(easing::byName("bounceAround"), nullptr);
}

TEST(Easing, InOutCurvesUseTheirFirstHalfBranch) {
    // At 0.5 every in-out curve gives 0.5, so a swapped branch only shows elsewhere.
    struct Row {
        Easing f;
        double quarter;
    };
    // inOutExpo at 0.25 is half of inExpo at 0.5: 0.03125 / 2 = 0.015625.
    const Row rows[] = {{easing::inOutSine, 0.1464466094},
                        {easing::inOutExpo, 0.015625},
                        {easing::inOutBack, -0.0996818},
                        {easing::inOutCirc, 0.0669872981}};
    for (const auto& r : rows) {
        EXPECT_NEAR(r.f(0.25), r.quarter, 1e-7);
        EXPECT_NEAR(r.f(0.75), 1 - r.quarter, 1e-7);  // the curves are point-symmetric
    }
}

TEST(Tweens, StartValueIsTakenWhenTheDelayEnds) {
    TweenRig rig;
    auto box = newRect(nullptr, 0, 0, 10, 10);
    TweenParams p;
    p.x = 100;
    p.delay = 500;
    p.time = 500;
    rig.tr.to(box, p);
    rig.runUntil(250);
    box->setX(50);  // moved during the delay: the tween starts from here
    rig.runUntil(750);
    // Half way from 50 to 100; a start value taken at creation would give 50 here.
    EXPECT_NEAR(box->x(), 75, 1e-6);
    rig.runUntil(1100);
    EXPECT_EQ(box->x(), 100);
    EXPECT_EQ(rig.tr.activeCount(), 0u);
}

TEST(Tweens, CompletionsRunInTimeThenCreationOrder) {
    TweenRig rig;
    auto box = newRect(nullptr, 0, 0, 10, 10);
    std::vector<std::string> order;
    auto make = [&](const char* name, double time) {
        TweenParams p;
        p.alpha = 0.5;
        p.time = time;
        p.onComplete = [&order, name] { order.push_back(name); };
        rig.tr.to(box, p);
    };
    make("long", 300);
    make("short-1", 100);
    make("short-2", 100);
    rig.runUntil(400);
    // The two short tweens end in the same update, so creation order decides between them, while
    // long comes last though made first.
    EXPECT_EQ(order, (std::vector<std::string>{"short-1", "short-2", "long"}));
}

TEST(Tweens, CancelInsideOnCompleteSilencesTheOther) {
    TweenRig rig;
    auto a = newRect(nullptr, 0, 0, 10, 10), b = newRect(nullptr, 0, 0, 10, 10);
    bool bDone = false;
    // Declared ahead of a's callback, which holds it by reference, and filled once b's tween
    // exists.
    TweenRef tb;
    TweenParams pa;
    pa.x = 10;
    pa.time = 100;
    pa.onComplete = [&] { rig.tr.cancel(tb); };
    rig.tr.to(a, pa);
    TweenParams pb;
    pb.x = 10;
    pb.time = 100;
    pb.onComplete = [&] { bDone = true; };
    tb = rig.tr.to(b, pb);
    rig.runUntil(300);
    // Both tweens end in the same update and a's goes first, so b's has to be checked for
    // cancellation when its turn comes.
    EXPECT_FALSE(bDone);
    EXPECT_EQ(a->x(), 10);
    EXPECT_LT(b->x(), 10);  // stopped before its last step
}

TEST(Tweens, RemovedObjectStopsItsTweensSilently) {
    TweenRig rig;
    auto parent = newGroup();
    auto box = newRect(parent.get(), 0, 0, 10, 10);
    auto other = newRect(parent.get(), 0, 0, 10, 10);
    bool completed = false;
    TweenParams p;
    p.alpha = 0;
    p.time = 400;
    p.onComplete = [&] { completed = true; };
    rig.tr.to(box, p);
    TweenParams q;
    q.rotation = 90;
    q.time = 400;
    rig.tr.to(other, q);
    rig.runUntil(200);
    const double alphaAtRemoval = box->alpha;
    // The test still holds box, so the tween has to stop because of the removal, not because the
    // object is gone.
    box->removeSelf();
    rig.runUntil(600);
    EXPECT_FALSE(completed);
    EXPECT_EQ(box->alpha, alphaAtRemoval);
    EXPECT_EQ(other->rotation, 90);  // its neighbour's tween is untouched
    EXPECT_EQ(rig.tr.activeCount(), 0u);
}

TEST(Tweens, CancelObjectAndValueTweenOwner) {
    TweenRig rig;
    auto a = newRect(nullptr, 0, 0, 10, 10), b = newRect(nullptr, 0, 0, 10, 10);
    TweenParams p;
    p.y = 100;
    p.time = 200;
    rig.tr.to(a, p);
    rig.tr.to(b, p);
    double progress = 0;
    auto owner = std::make_shared<int>(0);
    TweenParams v;
    v.time = 200;
    rig.tr.toValue([&] { return progress; }, [&](double x) { progress = x; }, 1.0, v, owner);
    rig.runUntil(100);
    rig.tr.cancelObject(a.get());
    const double progressAtDrop = progress;
    // Drops the test's only reference to the owner. The tween may watch the owner but not keep it
    // alive, or it would run on to 1.
    owner.reset();
    rig.runUntil(300);
    EXPECT_LT(a->y(), 100);
    EXPECT_EQ(b->y(), 100);
    EXPECT_GT(progressAtDrop, 0.3);
    EXPECT_EQ(progress, progressAtDrop);
}

}  // namespace
}  // namespace engine
