/*
 * Checks the rules of play with three coloured bars: where the bars hang, which blocks land, how
 * the bars jump, when blocks spawn, how pushes are measured and what a loss looks like. Some tests
 * place a block and let the engine run, while others call checkWin, setNextLinePos or onCollision
 * directly to look at one step without other movement. Nearly all the numbers come from one
 * layout, a field 1200 wide with bars 53 wide that meet at 573.5 and 626.5. The bar called the
 * line is bar 3, so distances in the shared line code start from its left edge and not from the
 * middle of the group.
 */
#include <map>
#include <set>

#include "colour_fixture.h"
#include "game/landing.h"
#include "game/line.h"
#include "game/lives.h"
#include "game/play_field.h"
#include "game/push.h"

using nlohmann::json;
using quillow::GameState;

TEST_F(ColourTest, ThreeBarsHangByTheEdgesTheyShareWithTheMiddleOne) {
    GameState& g = startedGame();
    ASSERT_EQ(g.line.bars.size(), 3u);
    // Bar 1 hangs by its right edge at 573.5, bar 2 by its middle at 600 and bar 3 by its left
    // edge at 626.5. When all three widen, bars 1 and 3 therefore grow outwards.
    const double xs[] = {600 - kBar / 2, 600, 600 + kBar / 2};
    const double anchors[] = {1, 0.5, 0};
    for (size_t i = 0; i < 3; ++i) {
        const auto& bar = *g.line.bars[i].obj;
        EXPECT_DOUBLE_EQ(bar.x(), xs[i]);
        EXPECT_DOUBLE_EQ(bar.anchorX, anchors[i]);
        EXPECT_DOUBLE_EQ(bar.width(), kBar);
        EXPECT_DOUBLE_EQ(bar.y(), g.field.height) << "dropped in";
        EXPECT_DOUBLE_EQ(bar.alpha, 1);
        const quillow::Rgb c = g.field.palette()[i];
        EXPECT_EQ((quillow::Rgb{g.line.bars[i].rColour, g.line.bars[i].gColour, g.line.bars[i].bColour}), c);
        EXPECT_TRUE(sameFill(bar.fill, c));
    }
    EXPECT_EQ(g.line.line, g.line.bars[2].obj) << "the line is bar 3";
    EXPECT_EQ(g.boost.boostLine, nullptr);
    EXPECT_EQ(g.boost.boostCap, nullptr);
    for (const auto& icon : g.lives.lifeIcons) EXPECT_TRUE(sameFill(icon->fill, g.field.palette()[2])) << "colour 3";
    for (const auto& slot : g.lives.lifeSlots) EXPECT_TRUE(sameFill(slot->fill, g.field.palette()[2]));
}

// Bars 1 and 2 under a block at x 575 (531.65 to 618.35 wide at scale 0.85); bars 2 and 3 at 625.
TEST_F(ColourTest, ABlockLandsOnlyOnTheBarOfItsOwnColour) {
    struct Case {
        double x;
        int colour;
        bool lands;
        // Ends at the x of the bar it lands on, which for bars 1 and 3 is an edge and not the
        // middle: 573.5 for bar 1, not 547. Read only when `lands` is true.
        double endX;  // where the landing animation leaves it
    };
    const Case cases[] = {
        {575, 1, true, 573.5}, {575, 2, true, 600},   {575, 3, false, 0}, {625, 1, false, 0},
        {625, 2, true, 600},   {625, 3, true, 626.5}, {470, 1, false, 0},  // just beside bar 1, touching nothing
    };
    for (const Case& c : cases) {
        // Each case gets a fresh app, so the landing events counted below are its own and no block
        // is left over from the case before.
        SetUp();
        GameState& g = startedGame();
        auto b = placeBlock(g, c.colour, c.x, 300);
        EXPECT_DOUBLE_EQ(b->obj->xScale, 0.85);
        eng->runFor(300);
        EXPECT_EQ(b->win, c.lands) << "colour " << c.colour << " at " << c.x;
        EXPECT_EQ(static_cast<int>(events("landing").size()), c.lands ? 1 : 0);
        EXPECT_EQ(b->touchesLine, c.lands) << "a bar of another colour counts for nothing";
        EXPECT_TRUE(sameFill(b->obj->fill, g.field.palette()[static_cast<size_t>(c.colour - 1)]))
            << "no colour change while touching";
        if (c.lands) {
            EXPECT_NEAR(b->obj->x(), c.endX, 1e-3) << "colour " << c.colour;
            ASSERT_NE(g.line.currentLine, nullptr);
            // Colours count from 1 and bars from 0, hence the minus one. currentLine must point at
            // the bar itself within g.line.bars.
            EXPECT_EQ(g.line.currentLine, &g.line.bars[static_cast<size_t>(c.colour - 1)]);
        }
        TearDown();
    }
}

TEST_F(ColourTest, ALandingFlashesTheOutlineInTheBlocksOwnColour) {
    GameState& g = startedGame();
    // At 650 the block covers about 606.65 to 693.35 and so touches bars 2 and 3, but its colour
    // has to pick bar 3.
    auto b = placeBlock(g, 3, 650, 300);
    // Called by hand, so that the outline is checked before a frame can animate it or take it
    // away.
    quillow::checkWin(*ctx, g.field, g.line, g.boost, g.blocks);
    ASSERT_TRUE(b->win);
    ASSERT_EQ(g.blocks.outlines.size(), 1u);
    EXPECT_TRUE(sameFill(g.blocks.outlines[0]->fill, g.field.palette()[2]));
}

TEST_F(ColourTest, ABlockRestingOnAnotherColourRisesToTheTopAndCostsALife) {
    GameState& g = startedGame();
    auto b = placeBlock(g, 1, 625, g.field.height, 6);  // over bars 2 and 3, never bar 1
    eng->runFor(4000);
    EXPECT_FALSE(b->win);
    EXPECT_TRUE(events("landing").empty());
    ASSERT_EQ(events("miss").size(), 1u);
    EXPECT_EQ(g.lives.livesNum, 3);
}

TEST_F(ColourTest, WithEveryBoostLevelUnlockedEachLandingStillScoresOne) {
    GameState& g = startedGame({{"challenge_number", 49}, {"current_obj_type", "finished"}, {"current_obj_pos", 13}});
    // Without this the test could pass simply because no boost level was open.
    ASSERT_EQ(ctx->box["boostLevelAvailable"], 4);
    for (int i = 1; i <= 10; ++i) {
        // The bars' place is read anew each time, because they jump after the eighth landing.
        placeBlock(g, 2, g.line.bars[1].obj->x(), 300);
        eng->runFor(600);  // long enough for the jump at landing 8 to settle
        EXPECT_EQ(g.blocks.score, i);
    }
    for (const auto& l : events("landing")) EXPECT_EQ(l["scoreValue"], 1);
    EXPECT_EQ(events("landing").size(), 10u);
    EXPECT_TRUE(events("boost").empty());
    EXPECT_EQ(g.boost.scoreValue, 1);
    EXPECT_EQ(g.boost.boostProgress, 0) << "the meter stays empty";
    EXPECT_EQ(g.boost.boostText, nullptr);
}

TEST_F(ColourTest, JumpsToTheRightAreLongerThanJumpsToTheLeft) {
    // Jumps are measured from bar 3's x, 26.5 right of the middle, while xPosLine is the new
    // middle. A jump of 50 to 60 thus moves the middle by 76.5 to 86.5 to the right, but only by
    // 23.5 to 33.5 to the left. The limits below allow 1 more for rounding.
    GameState& g = startedGame();
    const double middle = g.line.bars[1].obj->x();
    std::set<std::string> directions;
    for (int i = 0; i < 200; ++i) {
        // This only picks the next target and moves no bar, so all 200 draws start from the same
        // place.
        quillow::setNextLinePos(*ctx, g.field, g.line);
        const double move = g.line.xPosLine - middle;  // of the middle bar's centre
        directions.insert(g.line.lineDirection);
        if (g.line.lineDirection == "right") {
            EXPECT_GE(move, 50 + kBar / 2 - 1);
            EXPECT_LE(move, 60 + kBar / 2 + 1);
        } else {
            EXPECT_LE(move, -(50 - kBar / 2 - 1));
            EXPECT_GE(move, -(60 - kBar / 2 + 1));
        }
    }
    // Both directions must come up, or one of the two branches above would never have been tested.
    EXPECT_EQ(directions.size(), 2u);
}

TEST_F(ColourTest, TheBoundsKeepTheTargetFurtherFromTheEdgesThanInTheStandardMode) {
    GameState& g = startedGame();
    // width / 2.5 + 100 = 580: a target there or left of it takes the right candidate. From bar 3 at
    // 520 a left target (460 to 470) would be well inside the standard mode's bound (442.9).
    for (auto& bar : g.line.bars) bar.obj->setX(bar.obj->x() - 106.5);
    // The shift of 106.5 takes bar 3 from 626.5 to 520, and the figures in this test hold only
    // from there. A jump to the right then ends between 570 and 580.
    ASSERT_DOUBLE_EQ(g.line.line->x(), 520);
    for (int i = 0; i < 50; ++i) {
        quillow::setNextLinePos(*ctx, g.field, g.line);
        EXPECT_EQ(g.line.lineDirection, "right");
        EXPECT_GE(g.line.xPosLine, 570);
        EXPECT_LE(g.line.xPosLine, 580);
    }
}

TEST_F(ColourTest, TheBarsJumpAsOneAfterEightLandings) {
    GameState& g = startedGame();
    ASSERT_EQ(g.line.movingScore, 8);
    for (int i = 0; i < 8; ++i) {
        // A block at 600 reaches from about 556.65 to 643.35 and so touches all three bars, which
        // lets each colour land in turn. No frame runs between the landings, so the bars stay
        // where they are until the eighth.
        placeBlock(g, 1 + i % 3, 600, 120 + 80 * (i % 4));
        quillow::checkWin(*ctx, g.field, g.line, g.boost, g.blocks);
    }
    // Read before time moves on, because the arrival prepares the next jump and overwrites
    // xPosLine.
    const double target = g.line.xPosLine;
    EXPECT_EQ(events("jump").size(), 1u);
    eng->runFor(450);
    // All three bars keep their distances of 26.5 from the middle, so the group arrives without
    // gaps or overlaps.
    EXPECT_DOUBLE_EQ(g.line.bars[0].obj->x(), target - kBar / 2);
    EXPECT_DOUBLE_EQ(g.line.bars[1].obj->x(), target);
    EXPECT_DOUBLE_EQ(g.line.bars[2].obj->x(), target + kBar / 2);
    EXPECT_EQ(g.line.movingScore, 16) << "the next jump was prepared when bar 3 arrived";
}

TEST_F(ColourTest, SpawningStartsASecondAfterTheTapThenEveryOneAndAHalf) {
    startApp(json{{"currentGameMode", "game-multi"}, {"tutorial_multi_done", true}});
    eng->runFor(400);
    eng->input.queueTap(600, 300);
    eng->runFor(6000);
    const auto spawns = events("spawn");
    const double tap = events("start").at(0)["t"];
    ASSERT_GE(spawns.size(), 2u);
    // The second of waiting plus one spawn interval: 1000 + 1500 = 2500 ms. The 17 ms allowed is
    // about one frame at 60 frames a second.
    EXPECT_NEAR(spawns[0]["t"].get<double>() - tap, 2500, 17);
    EXPECT_NEAR(spawns[1]["t"].get<double>() - spawns[0]["t"].get<double>(), 1500, 17);
    GameState& g = game();
    std::set<std::vector<int>> colours;
    for (const auto& b : g.blocks.onField) {
        EXPECT_DOUBLE_EQ(b->obj->xScale, 0.85);
        EXPECT_DOUBLE_EQ(b->obj->yScale, 0.85);
        const double x = b->obj->x();
        // Blocks must stay at or below 467.5, or at or above 732.5.
        EXPECT_TRUE(x <= 520.5 - 53 || x >= 679.5 + 53) << "clear of all three bars: " << x;
    }
    // The spawn events are used for the colours because they also cover blocks that have already
    // left the field.
    for (const auto& s : spawns) colours.insert(s["colour"].get<std::vector<int>>());
    for (const auto& c : colours) {
        bool known = false;
        for (size_t k = 0; k < 3; ++k)
            known |= c == std::vector<int>{g.field.palette()[k].r, g.field.palette()[k].g, g.field.palette()[k].b};
        EXPECT_TRUE(known);
    }
}

TEST_F(ColourTest, PushForceIsMeasuredFromBarThreesLeftEdge) {
    GameState& g = startedGame();
    // Spawned 74 from bar 3's left edge (626.5), 47.5 from the middle bar's centre; moved 100 (150):
    // halved to 75 only when measured from bar 3.
    auto b = placeBlock(g, 1, 626.5 - 74, g.field.centerY - 50);
    b->obj->setX(b->initialX + 100);
    b->isPushed = b->isPushedLeft = true;
    // The event is built by hand: the left finger ends its contact with the block, and that is
    // when the push force is worked out and recorded.
    engine::CollisionEvent e;
    e.phase = engine::Phase::Ended;
    e.object1 = b->obj;
    e.object2 = g.field.fingerL;
    quillow::onCollision(*ctx, g, e);
    const auto pushes = events("push");
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_DOUBLE_EQ(pushes[0]["force"].get<double>(), 75);
}

TEST_F(ColourTest, LostBlocksAndTheLoseSequenceTumbleAtTheBlocksScale) {
    GameState& g = startedGame();
    // At 530 the block ends at about 573.35, just short of bar 2 at 573.5.
    auto onBar = placeBlock(g, 1, 530, 300);  // over bar 1 alone
    onBar->isPushed = true;                   // touching its bar, but held: it does not land
    quillow::checkWin(*ctx, g.field, g.line, g.boost, g.blocks);
    ASSERT_TRUE(onBar->touchesLine);
    // Placed wholly above the top of the field, so the block counts as missed almost at once and
    // leaves its tumbling clone.
    auto missed = placeBlock(g, 1, 300, -quillow::kBlockHeight - 1, 5);
    eng->runFor(50);
    ASSERT_EQ(g.lives.lostClones.size(), 1u);
    eng->runFor(250);
    EXPECT_NEAR(g.lives.lostClones[0]->xScale, 0.85, 1e-9) << "the clone tweens to the blocks' scale";
    g.blocks.score = 3;
    quillow::onLose(*ctx, g);
    // The lose tint of a block touching its bar runs from palette colour 3 to the block's colour.
    eng->frame();
    // Adds up how far the fill is from a palette colour in each channel; col brings the palette's
    // values to the scale that fills use. After a single frame the tint has barely moved, so the
    // nearer colour is the one it started from.
    auto distance = [&](const quillow::Rgb& c) {
        const engine::Colour& f = onBar->obj->fill;
        return std::abs(f.r - quillow::col(c.r)) + std::abs(f.g - quillow::col(c.g)) +
               std::abs(f.b - quillow::col(c.b));
    };
    EXPECT_LT(distance(g.field.palette()[2]), distance(g.field.palette()[0])) << "starts from colour 3";
    eng->runFor(250);
    EXPECT_NEAR(onBar->obj->xScale, 0.85, 1e-9);
    EXPECT_TRUE(sameFill(onBar->obj->fill, g.field.palette()[0])) << "ends in its own colour";
    EXPECT_TRUE(events("boost").empty());
}
