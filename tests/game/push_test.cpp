/*
 * Checks the fingers that shove blocks towards the line, first as plain calculations and then in a
 * running game. The force table and the finger outlines are tested without an engine. The other
 * tests start a headless game without spawning, place their own blocks, and either queue touches
 * and keys or call the collision handler directly. Input is queued, so frames have to run before a
 * check can see its effect. Results are read from the finger and block state and from the trace,
 * which is emptied once the game has started, so event counts cover the test's own actions.
 */
#include "game/push.h"

#include <cmath>

#include "game/finger_shapes.h"
#include "game/fingers.h"
#include "play_fixture.h"

using engine::Phase;
using quillow::pushForce;

TEST(PushForce, DistanceAndLineTables) {
    struct Case {
        double d, L, force;
    };
    // At L 150 the distance alone decides: times 3.5 below 20, 2.5 below 60, 1.5 below 120, then
    // the distance itself, capped at 400. So 19.5 gives 68.25 but 20 gives 50, as the steps are
    // not continuous. The later rows hold d at 100, worth 150, and divide it by 2 for L from 70 to
    // 75, by 1.7 up to 80, 1.5 up to 85 and 1.3 up to 90. Below 70 and above 90 nothing is taken
    // off.
    const Case cases[] = {
        // Far from the line (no reduction): the distance rows.
        {10, 150, 35},
        {0, 150, 0},
        {19.5, 150, 19.5 * 3.5},
        {20, 150, 50},
        {59, 150, 59 * 2.5},
        {60, 150, 90},
        {100, 150, 150},
        {119, 150, 119 * 1.5},
        {120, 150, 120},
        {400, 150, 400},
        {401, 150, 400},
        {500, 150, 400},
        // Spawned close to the line: the reduction rows, edges included as the table says.
        {100, 74, 75},
        {100, 70, 75},
        {100, 69.9, 150},
        {100, 75, 75},
        {100, 75.5, 150 / 1.7},
        {100, 80, 150 / 1.7},
        {100, 80.5, 100},
        {100, 85, 100},
        {100, 86, 150 / 1.3},
        {100, 90, 150 / 1.3},
        {100, 90.5, 150},
    };
    for (const Case& c : cases) EXPECT_NEAR(pushForce(c.d, c.L), c.force, 1e-9) << "d " << c.d << " L " << c.L;
}

TEST(FingerShapes, TwoFixturesScaledWithTheFingerFilter) {
    const auto left = quillow::finger_shapes::physicsData("fingerLeft13", 2);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].name, "tip");
    EXPECT_EQ(left[0].vertices[2], (std::pair<double, double>{1602, -107}));
    for (const auto& f : left) {
        // 65535 has all sixteen low bits set, so the mask leaves out none of those categories.
        EXPECT_EQ(f.filter.categoryBits, 1);
        EXPECT_EQ(f.filter.maskBits, 65535);
        EXPECT_EQ(f.filter.groupIndex, 0);
        EXPECT_EQ(f.density, 0);
    }
    const auto right = quillow::finger_shapes::physicsData("fingerRight13");
    EXPECT_EQ(right[1].vertices[0], (std::pair<double, double>{801, -38.5}));
    EXPECT_THROW(quillow::finger_shapes::physicsData("fingerUp"), std::invalid_argument);
}

using FingerTest = PlayTest;

TEST_F(FingerTest, HeldHalfSlidesItsFingerInAndReleaseSendsItBack) {
    auto& g = startedGame();
    touch(1, Phase::Began, 300);
    eng->runFor(300);
    EXPECT_GT(g.field.fingerL->x(), 600) << "out-back slide: fast at first";
    EXPECT_DOUBLE_EQ(g.field.fingerR->x(), g.field.width - 130);
    // The touch crosses to the other half while held, yet the left finger must keep sliding and
    // the right one stay at rest.
    touch(1, Phase::Moved, 900);  // moving does nothing
    eng->runFor(2600);
    EXPECT_NEAR(g.field.fingerL->x(), g.field.width, 1e-9) << "fully in";
    touch(1, Phase::Ended, 300);
    eng->runFor(250);
    EXPECT_DOUBLE_EQ(g.field.fingerL->x(), 130);
}

TEST_F(FingerTest, TouchCrossingTheMiddleSendsBackWhereItBeganAndStopsWhereItEnded) {
    auto& g = startedGame();
    touch(2, Phase::Began, 900);  // the right finger slides in
    touch(1, Phase::Began, 300);  // and the left one
    eng->runFor(200);
    touch(1, Phase::Ended, 900);  // the left touch ends on the right half
    eng->runFor(50);
    // Sampled after the 50 ms that let the release take effect, then compared 300 ms later to
    // prove the finger stands still.
    const double rightStoppedAt = g.field.fingerR->x();
    eng->runFor(300);
    EXPECT_DOUBLE_EQ(g.field.fingerL->x(), 130) << "the finger where the touch began goes back";
    EXPECT_DOUBLE_EQ(g.field.fingerR->x(), rightStoppedAt) << "the finger where it ended stops";
    // Rest is at width - 130, so this shows the finger was well on its way when it stopped and had
    // not simply stayed home.
    EXPECT_LT(rightStoppedAt, g.field.width - 300);
    touch(2, Phase::Ended, 900);
    eng->runFor(250);
    EXPECT_DOUBLE_EQ(g.field.fingerR->x(), g.field.width - 130);
}

TEST_F(FingerTest, ArrowKeysActAsOneTouchPerHalf) {
    auto& g = startedGame();
    eng->input.queueKey({"right", "down"});
    eng->runFor(300);
    EXPECT_LT(g.field.fingerR->x(), 600);
    eng->input.queueKey({"right", "up"});
    eng->runFor(250);
    EXPECT_DOUBLE_EQ(g.field.fingerR->x(), g.field.width - 130);
}

// The real thing: the finger meets a block at its height, shoves it to the line and lets go;
// the block gets its push force and lands once it has slowed.
TEST_F(FingerTest, FingerShovesABlockOntoTheLineWhereItLands) {
    auto& g = startedGame();
    // placeBlock takes the top edge, so half a block height up puts the block's middle on the
    // field's centre line.
    auto b = placeBlock(g, 400, g.field.centerY - quillow::kBlockHeight / 2);
    touch(1, Phase::Began, 300);
    bool pushed = false;
    // Ends 40 short of the line, or after 120 frames if the block never gets there, so a failed
    // push cannot hang the test.
    for (int i = 0; i < 120 && b->obj->x() < g.line.line->x() - 40; ++i) {
        eng->frame();
        // Remembered across frames, because the flag is cleared again when the contact ends.
        pushed = pushed || b->isPushed;
        EXPECT_TRUE(events("landing").empty()) << "no landing while a finger touches it";
    }
    EXPECT_TRUE(pushed);
    EXPECT_TRUE(b->isPushedLeft);
    const double moved = b->obj->x() - b->initialX;
    EXPECT_GT(moved, 120);
    touch(1, Phase::Ended, 300);
    eng->runFor(100);
    ASSERT_EQ(events("push").size(), 1u);
    EXPECT_EQ(events("push")[0]["side"], "left");
    EXPECT_GT(events("push")[0]["force"].get<double>(), 100);
    EXPECT_FALSE(b->isPushed);
    EXPECT_FALSE(b->isPushedLeft);
    EXPECT_FALSE(b->playedSound);
    eng->runFor(1500);
    ASSERT_EQ(events("landing").size(), 1u);
    EXPECT_TRUE(b->win);
    EXPECT_EQ(g.blocks.score, 1);
}

TEST_F(FingerTest, BlockSlidingOffAFingerVerticallyGetsASmallRandomForce) {
    auto& g = startedGame();
    for (int i = 0; i < 30; ++i) {
        auto b = placeBlock(g, 400, g.field.centerY - 300);  // well above the finger
        b->isPushed = b->isPushedLeft = true;
        quillow::onCollision(*ctx, g, {Phase::Ended, b->obj, g.field.fingerL});
        // The finger comes first this time: the handler must find the block on either side of the
        // event. Two ends for each of 30 blocks make the 60 pushes counted below.
        quillow::onCollision(*ctx, g, {Phase::Ended, g.field.fingerR, b->obj});
        EXPECT_FALSE(b->isPushed);
        quillow::removeBlock(g.blocks, *b);
    }
    const auto pushes = events("push");
    ASSERT_EQ(pushes.size(), 60u);
    bool varied = false;
    for (const auto& p : pushes) {
        const double f = p["force"].get<double>();
        EXPECT_GE(f, -20);
        EXPECT_LE(f, 20);
        EXPECT_EQ(f, std::round(f));
        // One force that differs from the first is enough; a constant within the range would fail.
        varied = varied || f != pushes[0]["force"].get<double>();
    }
    EXPECT_TRUE(varied);
}

TEST_F(FingerTest, PushEndsWhenAFingerBodyGoesWhileTouching) {
    auto& g = startedGame();
    auto b = placeBlock(g, 400, g.field.centerY - quillow::kBlockHeight / 2);
    touch(1, Phase::Began, 300);
    for (int i = 0; i < 60 && !b->isPushed; ++i) eng->frame();
    ASSERT_TRUE(b->isPushed);
    // No touch has ended here, so the end of the push can only come from the body's removal.
    eng->physics.removeBody(g.field.fingerL.get());
    eng->frame();
    EXPECT_FALSE(b->isPushed);
    EXPECT_FALSE(b->isPushedLeft);
    EXPECT_EQ(events("push").size(), 1u);
}

// The game over takes the finger bodies out: the blocks they touched fall as they are, with no
// last shove from the contacts that ends.
TEST_F(FingerTest, GameOverLetsGoOfTouchedBlocksWithoutAForce) {
    auto& g = startedGame();
    auto b = placeBlock(g, 400, g.field.centerY - quillow::kBlockHeight / 2);
    touch(1, Phase::Began, 300);
    for (int i = 0; i < 60 && !b->isPushed; ++i) eng->frame();
    ASSERT_TRUE(b->isPushed);
    // Same contact as in the test before, but lost first: the flags still clear, while the push
    // event must not appear.
    g.onLose();
    eng->frame();
    EXPECT_FALSE(b->isPushed);
    EXPECT_FALSE(b->isPushedLeft);
    EXPECT_TRUE(events("push").empty()) << "no push force once the game is lost";
}

TEST_F(FingerTest, BlockHeldByBothFingersAboveTheLeftOneGetsANudge) {
    auto& g = startedGame();
    auto b = placeBlock(g, 600, g.field.centerY - 300);
    auto other = placeBlock(g, 800, g.field.centerY - 300);
    // Set by hand, since no finger reaches this high; the other block keeps its flags unset and
    // must stay still.
    b->isPushed = b->isPushedLeft = b->isPushedRight = true;
    quillow::onCollision(*ctx, g, {Phase::Ended, b->obj, other->obj});  // block against block
    eng->frame();
    double vx = 0, vy = 0;
    b->obj->body()->getLinearVelocity(vx, vy);
    // Only the size is checked, so a nudge to either side passes.
    EXPECT_GT(std::abs(vx), 10) << "nudged sideways";
    other->obj->body()->getLinearVelocity(vx, vy);
    EXPECT_EQ(vx, 0);
    EXPECT_TRUE(b->isPushed) << "a contact between blocks clears nothing";
    EXPECT_TRUE(events("push").empty());
}

TEST_F(FingerTest, StuckBlockRuleEndsTheGameWithScoreZero) {
    auto& g = startedGame();
    g.blocks.score = 7;
    auto moving = placeBlock(g, 400, 300);
    auto stuck = placeBlock(g, 800, 300);
    moving->isPushed = stuck->isPushed = true;
    eng->runFor(850);  // the first check records where they stand
    ASSERT_TRUE(stuck->oldPositionX.has_value());
    EXPECT_NEAR(*stuck->oldPositionX, 800, 1e-3);
    // Moves one block off its recorded place, so the loss that follows comes from the other, still
    // at 800: one stuck block is enough.
    moving->obj->setX(420);
    EXPECT_TRUE(events("lose").empty());
    eng->runFor(800);
    ASSERT_EQ(events("lose").size(), 1u);
    EXPECT_EQ(events("lose")[0]["score"], 0);
    EXPECT_EQ(g.blocks.score, 0);
    EXPECT_TRUE(g.lives.lost);
    for (const auto* t : {&g.timers.moveBricksTimer, &g.timers.checkWinTimer, &g.timers.exploitOneTimer})
        EXPECT_TRUE(!*t || (*t)->cancelled) << "the game's timers have stopped";
    // Long enough for further checks at this pace, which must not report the loss twice.
    eng->runFor(2000);
    EXPECT_EQ(events("lose").size(), 1u);
}

TEST_F(FingerTest, StuckBlockRuleSparesBlocksThatMoved) {
    auto& g = startedGame();
    auto b = placeBlock(g, 400, 300);
    b->isPushed = true;
    for (int i = 0; i < 4; ++i) {
        eng->runFor(800);
        // One unit per round is enough to count as moved. The block ends at 404 while the record
        // stays at 400, so later checks do not overwrite it.
        b->obj->setX(b->obj->x() + 1);
    }
    EXPECT_NEAR(*b->oldPositionX, 400, 1e-3) << "recorded once";
    EXPECT_TRUE(events("lose").empty());
}
