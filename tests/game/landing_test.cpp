/*
 * Exercises how blocks are judged against the line and how landings move it. Some tests place
 * blocks and call checkWin directly, while others run the engine so that its own checks, physics
 * and effects act over time. Each landing adds to movingScoreCounter, and once that reaches
 * movingScore the line jumps to xPosLine, a target chosen beforehand; on arrival setNextLinePos
 * picks the next one and raises movingScore by 8. Results are read from the shared game state and
 * from the events in the trace.
 */
#include "game/landing.h"

#include <cmath>
#include <set>

#include "game/line.h"
#include "play_fixture.h"

using quillow::hasCollided;

namespace {

// Palette entries go through quillow::col to reach the scale of the fill channels, so the
// comparison is between doubles and allows 1e-9 per channel. Alpha is not compared.
bool sameFill(const engine::Colour& c, const quillow::Rgb& rgb) {
    return std::abs(c.r - quillow::col(rgb.r)) < 1e-9 && std::abs(c.g - quillow::col(rgb.g)) < 1e-9 &&
           std::abs(c.b - quillow::col(rgb.b)) < 1e-9;
}

}  // namespace

TEST(HasCollided, BoundsOverlapWithEdgesIncluded) {
    auto a = engine::newRect(nullptr, 0, 0, 10, 10);  // -5..5 both ways
    struct Case {
        double x, y;
        bool overlaps;
    };
    const Case cases[] = {
        {0, 0, true},   {10, 0, true},     {-10, 0, true},     {0, 10, true},
        {10, 10, true}, {10.01, 0, false}, {0, -10.01, false}, {3, 20, false},
    };
    // Two 10-wide boxes with centres 10 apart share exactly one edge (-5..5 and 5..15) and still
    // count; at 10.01 there is a gap. In {3, 20} the x ranges overlap but the y ranges do not, so
    // both axes must agree.
    for (const Case& c : cases) {
        auto b = engine::newRect(nullptr, c.x, c.y, 10, 10);
        EXPECT_EQ(hasCollided(a.get(), b.get()), c.overlaps) << c.x << "," << c.y;
        EXPECT_EQ(hasCollided(b.get(), a.get()), c.overlaps);
    }
    // A null object on either side means no collision, so callers may pass one.
    EXPECT_FALSE(hasCollided(a.get(), nullptr));
    EXPECT_FALSE(hasCollided(nullptr, a.get()));
}

using LandingTest = PlayTest;

TEST_F(LandingTest, SeveralBlocksLandInOneCheckEachAddingTheScoreValue) {
    auto& g = startedGame();
    g.boost.scoreValue = 2;
    std::vector<quillow::BlockRef> blocks;
    const std::pair<double, double> spots[] = {{-60, 200}, {0, 350}, {60, 500}};  // apart, so none shoves another
    // Offsets of up to 60 either side still touch the line; the block 200 away is the control that
    // must stay out.
    for (auto [dx, y] : spots) blocks.push_back(placeBlock(g, g.line.line->x() + dx, y));
    auto beside = placeBlock(g, g.line.line->x() + 200, 200);
    quillow::checkWin(*ctx, g.field, g.line, g.boost, g.blocks);
    const auto landings = events("landing");
    // Points and blocks are counted apart: three landings at a scoreValue of 2 give a score of 6,
    // but movingScoreCounter rises by one per block, to 3.
    ASSERT_EQ(landings.size(), 3u);
    EXPECT_EQ(landings[2]["score"], 6);
    EXPECT_EQ(landings[2]["scoreValue"], 2);
    EXPECT_EQ(landings[2]["movingScoreCounter"], 3);
    EXPECT_EQ(g.blocks.scoreText->text(), "6");
    for (auto& b : blocks) EXPECT_TRUE(b->win);
    EXPECT_FALSE(beside->win);
    int plops = 0;
    for (const auto& e : events("sound")) plops += e["file"].get<std::string>().find("plop1") != std::string::npos;
    EXPECT_EQ(plops, 3);

    eng->runFor(500);  // the landing effects: onto the line, shrunk, hidden; still rising
    for (auto& b : blocks) {
        EXPECT_DOUBLE_EQ(b->obj->x(), g.line.line->x());
        EXPECT_FALSE(b->obj->isVisible);
        EXPECT_FALSE(b->obj->removed());
    }
    EXPECT_TRUE(g.blocks.outlines.empty()) << "each outline goes when its growth ends";
    EXPECT_DOUBLE_EQ(g.blocks.scoreText->xScale, 1) << "the pulse is over";
    // The blocks now sit exactly on the line, so without the win mark this second check would land
    // them again.
    quillow::checkWin(*ctx, g.field, g.line, g.boost, g.blocks);
    EXPECT_EQ(events("landing").size(), 3u) << "a block lands once";
}

TEST_F(LandingTest, BlockCrossingTheLineQuicklyChangesColourTwiceAndDoesNotLand) {
    auto& g = startedGame();
    auto b = placeBlock(g, g.line.line->x() - 250, 200);
    // Without damping the block keeps its sideways speed, so it is still too fast to land while it
    // overlaps the line.
    b->obj->body()->setLinearDamping(0);
    b->obj->body()->setLinearVelocity(900, 0);
    // Holds the starting state and then each change, so {false, true, false} means one entry and
    // one exit, with no flicker between.
    std::vector<bool> touches{b->touchesLine};
    for (int i = 0; i < 60; ++i) {
        eng->frame();
        if (b->touchesLine != touches.back()) touches.push_back(b->touchesLine);
    }
    EXPECT_EQ(touches, (std::vector<bool>{false, true, false}));
    EXPECT_FALSE(b->win);
    EXPECT_TRUE(events("landing").empty());
    eng->runFor(300);
    EXPECT_TRUE(sameFill(b->obj->fill, g.field.palette()[0])) << "back in its own colour";
    EXPECT_EQ(b->vent->params.particlesPerEmission, 1);
}

TEST_F(LandingTest, BlockUnderAFingerWaitsUntilReleasedAndSlowed) {
    auto& g = startedGame();
    auto b = placeBlock(g, g.line.line->x() + 30, 200);
    b->isPushed = true;
    eng->runFor(400);
    EXPECT_TRUE(b->touchesLine);
    EXPECT_TRUE(sameFill(b->obj->fill, g.field.palette()[3])) << "it shows the line colour";
    EXPECT_EQ(b->vent->params.particlesPerEmission, 0) << "no trail over the line";
    EXPECT_FALSE(b->win);

    b->isPushed = false;
    // Starting 30 right of the line and moving left, the block slides across it; letting go is not
    // enough while this speed lasts.
    b->obj->body()->setLinearVelocity(-60, 0);
    eng->runFor(250);
    EXPECT_FALSE(b->win) << "still sliding";
    eng->runFor(1000);
    EXPECT_TRUE(b->win);
    ASSERT_EQ(events("landing").size(), 1u);
}

TEST_F(LandingTest, EighthLandingJumpsTheLineWithBarAndCap) {
    auto& g = startedGame();
    ASSERT_EQ(g.line.movingScore, 8);
    // One short of movingScore, so a single landing brings the counter to 8 and sets off the jump.
    g.line.movingScoreCounter = 7;
    // Must be read before the jump, because arrival overwrites xPosLine with the following target.
    const double target = g.line.xPosLine;
    const std::string direction = g.line.lineDirection;
    placeBlock(g, g.line.line->x(), 200);
    quillow::checkWin(*ctx, g.field, g.line, g.boost, g.blocks);
    ASSERT_EQ(events("jump").size(), 1u);
    EXPECT_EQ(events("jump")[0]["xPosLine"], target);
    EXPECT_EQ(events("jump")[0]["lineDirection"], direction);
    eng->runFor(600);
    EXPECT_DOUBLE_EQ(g.line.line->x(), target);
    EXPECT_DOUBLE_EQ(g.boost.boostLine->x(), target);
    EXPECT_DOUBLE_EQ(g.boost.boostCap->x(), target);
    EXPECT_EQ(g.line.movingScore, 16) << "the next jump is prepared when the line arrives";
    EXPECT_NE(g.line.xPosLine, target);
}

TEST_F(LandingTest, LandingDuringAJumpJumpsAgainAndRaisesMovingScoreBySixteen) {
    auto& g = startedGame();
    g.line.movingScoreCounter = 7;
    const double target = g.line.xPosLine;
    placeBlock(g, g.line.line->x(), 200);
    quillow::checkWin(*ctx, g.field, g.line, g.boost, g.blocks);
    // The line is still on its way, so movingScore is still 8. The next landing takes the counter
    // to 9, which is past that threshold, and triggers a second jump.
    eng->runFor(150);
    placeBlock(g, g.line.line->x(), 200);
    quillow::checkWin(*ctx, g.field, g.line, g.boost, g.blocks);
    const auto jumps = events("jump");
    ASSERT_EQ(jumps.size(), 2u);
    EXPECT_EQ(jumps[1]["xPosLine"], target) << "towards the same target";
    eng->runFor(700);
    // Both jumps prepare a next position when they end, each adding 8: 8 + 8 + 8 = 24.
    EXPECT_EQ(g.line.movingScore, 24);
    EXPECT_EQ(g.line.movingScoreCounter, 9);
}

TEST_F(LandingTest, NextLinePositionStaysInBoundsAndBalances) {
    auto& g = startedGame();
    for (double width : {1200.0, 1422.0, 1800.0}) {
        g.field.width = width;
        g.field.centerX = width / 2;
        g.line.line->setX(g.field.centerX);
        g.line.directionCounter = 0;
        // At width 1200 the margin is about 443, which leaves targets between about 443 and 757
        // around the middle at 600.
        const double margin = width / 3.5 + 100;
        std::set<std::string> directions;
        for (int i = 0; i < 3000; ++i) {
            const double from = g.line.line->x();
            const int movingScore = g.line.movingScore;
            quillow::setNextLinePos(*ctx, g.field, g.line);
            ASSERT_EQ(g.line.movingScore, movingScore + 8);
            ASSERT_GT(g.line.xPosLine, margin) << "width " << width;
            ASSERT_LT(g.line.xPosLine, width - margin) << "width " << width;
            const double step = std::abs(g.line.xPosLine - from);
            // Steps come in two bands, short ones of 20 to 60 and long ones of 80 to 120; nothing
            // between 60 and 80 may occur.
            ASSERT_TRUE((step >= 20 && step <= 60) || (step >= 80 && step <= 120)) << step;
            ASSERT_EQ(g.line.lineDirection == "right", g.line.xPosLine > from);
            directions.insert(g.line.lineDirection);
            // Stands in for a finished jump: the next target is measured from where the line is.
            g.line.line->setX(g.line.xPosLine);
        }
        EXPECT_EQ(directions.size(), 2u);
    }
}

// A run of jumps to one side, counted in directionCounter with left as negative, is answered by a
// long jump the other way. From 60 left of the middle with a count of -2, a step of +80 to +120
// ends 20 to 60 right of it, and the count restarts at 1.
TEST_F(LandingTest, BalancingJumpGoesBackTowardsTheMiddle) {
    auto& g = startedGame();
    struct Case {
        double lineX;
        int counter;
        double minStep, maxStep;  // signed: + is to the right
        int counterAfter;
    };
    const Case cases[] = {
        {g.field.centerX - 60, -2, 80, 120, 1},
        {g.field.centerX - 100, -3, 80, 120, 1},
        {g.field.centerX + 60, 2, -120, -80, -1},
    };
    for (const Case& c : cases) {
        g.line.line->setX(c.lineX);
        g.line.directionCounter = c.counter;
        quillow::setNextLinePos(*ctx, g.field, g.line);
        EXPECT_GE(g.line.xPosLine - c.lineX, c.minStep) << c.lineX;
        EXPECT_LE(g.line.xPosLine - c.lineX, c.maxStep) << c.lineX;
        EXPECT_EQ(g.line.directionCounter, c.counterAfter);
    }
}
