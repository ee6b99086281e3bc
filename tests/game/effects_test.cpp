/*
 * Checks two small visual effects on a bare engine, with no game scene: the colour tween and the
 * screen shake. Each test starts an effect through a Scope, steps the engine by time or by frame
 * and reads the fill, the tags or the position of the stage root. The shake's state is handed in
 * by the caller, which is what lets two games in one process shake independently.
 */
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "game/colour_transition.h"
#include "game/shake.h"

namespace {

class EffectsTest : public ::testing::Test {
protected:
    EffectsTest() : eng(config()), scope(eng) {}
    // Static, because the constructor calls it before any member exists and one test uses it for a
    // second engine. The fixed wall clock gives each engine the same starting time.
    static engine::EngineConfig config() {
        engine::EngineConfig cfg;
        cfg.headless = true;
        cfg.render = false;
        cfg.wallStartSeconds = 1700000000;
        return cfg;
    }
    // The engine must be declared before the scope: members are built in this order and destroyed
    // in reverse, so the scope never outlives its engine.
    engine::Engine eng;
    engine::Scope scope;
    quillow::ShakeState shake;
};

}  // namespace

TEST_F(EffectsTest, ColourTweenRunsFromItsStartColourToItsEnd) {
    auto r = engine::newRect(eng.stage.root.get(), 0, 0, 10, 10);
    // Black on purpose: the tween has to take its start from the colour it is given and not from
    // the current fill.
    r->setFillColour(0, 0, 0);
    bool done = false;
    quillow::ColourTweenParams p;
    p.onComplete = [&done] { done = true; };
    quillow::colorTransition(scope, r, {1, 0.5, 0}, {0, 0.5, 1}, 200, p);
    eng.runFor(100);
    // The wide range shows that the tween is under way at half time without tying the test to one
    // easing curve. Green goes from 0.5 to 0.5 and must not drift at all.
    EXPECT_GT(r->fill.r, 0.2);
    EXPECT_LT(r->fill.r, 0.8);
    EXPECT_DOUBLE_EQ(r->fill.g, 0.5);
    // The tween also keeps the current channels in the object's tags, which have to match the
    // fill.
    EXPECT_DOUBLE_EQ(r->tags["rCol"], r->fill.r);
    EXPECT_FALSE(done);
    eng.runFor(150);
    EXPECT_TRUE(done);
    EXPECT_DOUBLE_EQ(r->fill.r, 0);
    EXPECT_DOUBLE_EQ(r->fill.b, 1);
    EXPECT_DOUBLE_EQ(r->tags["bCol"], 1);
}

TEST_F(EffectsTest, ColourTweenToTheSameColourLeavesItUnchanged) {
    auto r = engine::newRect(eng.stage.root.get(), 0, 0, 10, 10);
    r->setFillColour(0.2, 0.4, 0.6);
    quillow::colorTransition(scope, r, {0.2, 0.4, 0.6}, {0.2, 0.4, 0.6}, 200);
    // Checked after each frame, since a rounding slip in the middle would be gone again by the
    // end.
    for (int i = 0; i < 20; ++i) {
        eng.frame();
        EXPECT_DOUBLE_EQ(r->fill.r, 0.2);
        EXPECT_DOUBLE_EQ(r->fill.g, 0.4);
        EXPECT_DOUBLE_EQ(r->fill.b, 0.6);
    }
}

TEST_F(EffectsTest, ColourTweenOnAGroupOnlyAdvancesAndCompletes) {
    auto group = engine::newGroup(eng.stage.root.get());
    const engine::Colour before = group->fill;
    bool done = false;
    quillow::ColourTweenParams p;
    p.onComplete = [&done] { done = true; };
    p.delay = 50;
    auto t = quillow::colorTransition(scope, group, {1, 0, 0}, {0, 1, 0}, 100, p);
    ASSERT_TRUE(t);
    // Delay and duration make 150 ms, so 200 is enough. A group's fill and tags stay as they were,
    // yet onComplete must still fire for callers that wait for it.
    eng.runFor(200);
    EXPECT_TRUE(done);
    EXPECT_EQ(group->fill.r, before.r);
    EXPECT_EQ(group->fill.g, before.g);
    EXPECT_FALSE(group->tags.count("rCol"));
}

TEST_F(EffectsTest, TwoShakesWithin400msShakeOnceAndSettleWhereTheyStarted) {
    auto& root = *eng.stage.root;
    quillow::makeItShake(scope, shake);
    EXPECT_TRUE(quillow::isShaking(shake));
    bool moved = false;
    // A shaken frame may happen to land on zero, so the loop waits for the first real movement,
    // for at most 24 frames.
    for (int i = 0; i < 24 && !moved; ++i) {
        eng.frame();
        moved = root.x() != 0 || root.y() != 0;
    }
    ASSERT_TRUE(moved);
    quillow::makeItShake(scope, shake);  // ignored: it would otherwise take the shaken spot as its rest
    double maxDx = 0;
    for (int i = 0; i < 60; ++i) {
        eng.frame();
        maxDx = std::max(maxDx, std::abs(root.x()));
        EXPECT_LE(std::abs(root.y()), 2);
    }
    EXPECT_LE(maxDx, 4);
    EXPECT_FALSE(quillow::isShaking(shake));
    // If the second call had started from the displaced position, the root would have come to rest
    // there and not at zero.
    EXPECT_DOUBLE_EQ(root.x(), 0);
    EXPECT_DOUBLE_EQ(root.y(), 0);
}

TEST_F(EffectsTest, ANewShakeCanStartOnceTheTimerStops) {
    quillow::makeItShake(scope, shake);
    // Just past the 400 ms that a shake lasts, so the state has to accept a new one.
    eng.runFor(420);
    EXPECT_FALSE(quillow::isShaking(shake));
    quillow::makeItShake(scope, shake);
    EXPECT_TRUE(quillow::isShaking(shake));
}

// Two games at once (two engines in one process) shake each on its own: a running shake of one
// neither blocks nor moves the other.
TEST_F(EffectsTest, ShakesOfTwoGamesAreTheirOwn) {
    engine::Engine other(config());
    engine::Scope otherScope(other);
    quillow::ShakeState otherShake;
    quillow::makeItShake(scope, shake);
    quillow::makeItShake(otherScope, otherShake);
    EXPECT_TRUE(quillow::isShaking(otherShake));
    bool moved = false;
    for (int i = 0; i < 24 && !moved; ++i) {
        other.frame();
        moved = other.stage.root->x() != 0 || other.stage.root->y() != 0;
    }
    EXPECT_TRUE(moved);
    EXPECT_TRUE(quillow::isShaking(shake));  // its own clock has not moved
    // Only the other engine has advanced, so this root has not moved. The first shake also stays
    // pending after the other has finished its 500 ms.
    EXPECT_DOUBLE_EQ(eng.stage.root->x(), 0);
    other.runFor(500);
    EXPECT_FALSE(quillow::isShaking(otherShake));
    EXPECT_TRUE(quillow::isShaking(shake));
}
