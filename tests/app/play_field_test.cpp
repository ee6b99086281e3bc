/*
 * Checks how blocks are spawned, moved and taken off the field, mostly by single calls on a game
 * whose state is set by hand. Each test first takes the live GameState from startedGame(), then
 * overwrites the counters, flags or positions it needs and calls restRuleSkips, addBricks or
 * moveBricks directly. In those tests the engine's clock stands still after the start, so one
 * moveBricks call is one tick and no frame changes the state in between. Only the last test lets
 * the engine run, to see spawning, rising and trails work together.
 */
#include "app_fixture.h"
#include "game/blocks.h"
#include "scenes/game_single.h"

using quillow::GameState;

namespace {

class PlayFieldTest : public AppTest {
protected:
    // The reference points into the scene that the composer holds, so it is good only while that
    // scene lives.
    GameState& startedGame() {
        startApp(nlohmann::json{{"tutorial_single_done", true}});
        eng->runFor(400);  // listeners are added 250 ms after the scene shows
        eng->input.queueTap(600, 300);
        eng->runFor(20);
        auto* scene = dynamic_cast<quillow::GameSingleScene*>(eng->composer.scene("game-single"));
        EXPECT_NE(scene, nullptr);
        EXPECT_TRUE(scene->state().overlay.gameStarted);
        return scene->state();
    }
    // The line's x is taken as its centre, so half the width either way gives its ends.
    double lineRight(const GameState& g) { return g.line.line->x() + g.line.line->width() / 2; }
    double lineLeft(const GameState& g) { return g.line.line->x() - g.line.line->width() / 2; }
};

}  // namespace

// Each row sets the landings counted, the landings the jump needs, the blocks on the field and
// whether the last spawn was rested. With 6 of 8 landed, two blocks on the field cause a skip but
// one does not; with 3 of 8, even five blocks cause none.
TEST_F(PlayFieldTest, RestRuleTable) {
    GameState& g = startedGame();
    struct Case {
        int counter, movingScore;
        size_t onField;
        bool rested, skips;
    };
    const Case cases[] = {
        {0, 8, 0, false, false}, {7, 8, 0, false, true},   {7, 8, 0, true, false},
        {6, 8, 2, false, true},  {6, 8, 1, false, false},  {6, 8, 2, true, false},
        {3, 8, 5, false, false}, {15, 16, 0, false, true}, {5, 6000, 3, false, false},
    };
    for (const auto& c : cases) {
        g.line.movingScoreCounter = c.counter;
        g.line.movingScore = c.movingScore;
        g.blocks.blocksRested = c.rested;
        // Growing the vector copies one shared empty Block into the new places; for this rule only
        // their number is varied.
        g.blocks.onField.resize(c.onField, std::make_shared<quillow::Block>());
        EXPECT_EQ(quillow::restRuleSkips(g.line, g.blocks), c.skips)
            << c.counter << "/" << c.movingScore << " on field " << c.onField;
        // The call leaves its answer in the flag: a skip sets it, and a call that finds it set
        // clears it and lets the spawn through.
        EXPECT_EQ(g.blocks.blocksRested, c.skips);
    }
    g.blocks.onField.clear();
}

// With 7 of 8 landed the first call rests and returns null, the second finds the flag set and
// spawns, and so on in turn.
TEST_F(PlayFieldTest, OneLandingMissingAlternatesSpawnAndRest) {
    GameState& g = startedGame();
    g.line.movingScore = 8;
    g.line.movingScoreCounter = 7;
    std::vector<bool> spawned;
    for (int i = 0; i < 6; ++i) spawned.push_back(quillow::addBricks(*ctx, g) != nullptr);
    EXPECT_EQ(spawned, (std::vector<bool>{false, true, false, true, false, true}));
}

TEST_F(PlayFieldTest, NoLandingYetSpawnsAwayFromTheJump) {
    GameState& g = startedGame();
    ASSERT_EQ(g.line.movingScore, 8);  // the normal start prepared the first jump
    ASSERT_FALSE(g.line.lineDirection.empty());
    for (const char* direction : {"left", "right"}) {
        g.line.lineDirection = direction;
        for (int i = 0; i < 12; ++i) {
            // A clear flag leaves the rest rule free to skip, so getting a block in every round
            // shows that it does not do so before the first landing.
            g.blocks.blocksRested = false;
            auto b = quillow::addBricks(*ctx, g);
            ASSERT_NE(b, nullptr);
            const double x = b->obj->x();
            if (g.line.lineDirection == "left") {
                EXPECT_GE(x, lineRight(g) + 53) << "jump to the left: blocks come on the right";
                // Blocks keep to the middle half of the field: on a width of 1200 that is 300 to
                // 900.
                EXPECT_LE(x, g.field.width - g.field.width / 4);
            } else {
                EXPECT_LE(x, lineLeft(g) - 53);
                EXPECT_GE(x, g.field.width / 4);
            }
            EXPECT_TRUE(b->speed == 5 || b->speed == 6);
            EXPECT_EQ(b->obj->y(), g.field.height);
        }
    }
}

TEST_F(PlayFieldTest, BetweenJumpsBothSidesAppear) {
    GameState& g = startedGame();
    // Three of eight landings is well inside a jump's count, so spawns are not held to one side.
    g.line.movingScoreCounter = 3;
    int left = 0, right = 0;
    for (int i = 0; i < 40; ++i) {
        auto b = quillow::addBricks(*ctx, g);
        if (!b) continue;
        (b->obj->x() < g.field.centerX ? left : right)++;
    }
    // Sides are drawn at random, so the bound is loose: at least 6 of up to 40 blocks on each
    // side.
    EXPECT_GT(left, 5);
    EXPECT_GT(right, 5);
}

TEST_F(PlayFieldTest, PushedBlockClimbsOnlyPointTwo) {
    GameState& g = startedGame();
    auto b = quillow::createBlock(*ctx, g, 400, g.field.palette()[0], 6, 6);
    auto other = quillow::createBlock(*ctx, g, 800, g.field.palette()[1], 5, 6);
    b->isPushed = true;
    quillow::moveBricks(*ctx, g.blocks, g.onMiss);
    // y falls as a block climbs. The pushed block gains 0.2 in this tick in place of its speed of
    // 6, while the other one moves its full 5.
    EXPECT_NEAR(b->obj->y(), g.field.height - 0.2, 1e-9);
    EXPECT_TRUE(b->playedSound);
    EXPECT_NEAR(other->obj->y(), g.field.height - 5, 1e-9);
    b->isPushed = false;
    quillow::moveBricks(*ctx, g.blocks, g.onMiss);
    // Once let go it climbs at full speed again: 0.2 + 6 = 6.2 above the bottom edge.
    EXPECT_NEAR(b->obj->y(), g.field.height - 6.2, 1e-9);
    ASSERT_NE(b->obj->body(), nullptr);
}

TEST_F(PlayFieldTest, TopEdgeMissesUnlandedAndDropsLandedBlocks) {
    GameState& g = startedGame();
    auto landed = quillow::createBlock(*ctx, g, 400, g.field.palette()[0], 6, 6);
    auto missed = quillow::createBlock(*ctx, g, 800, g.field.palette()[1], 6, 6);
    landed->win = true;
    // One unit further up than a block's height, so both blocks are past the top edge before the
    // first tick.
    for (auto* b : {landed.get(), missed.get()}) b->obj->setY(-quillow::kBlockHeight - 1);
    const size_t trails = g.blocks.trails.size();
    // Last block first: the miss ends the tick, so the landed block goes on the next one.
    quillow::moveBricks(*ctx, g.blocks, g.onMiss);
    EXPECT_EQ(countEvents("miss"), 1);
    EXPECT_TRUE(missed->obj->removed());
    // The trail goes together with the missed block, while the landed one still waits with its
    // own.
    EXPECT_EQ(g.blocks.trails.size(), trails - 1);
    quillow::moveBricks(*ctx, g.blocks, g.onMiss);
    EXPECT_TRUE(landed->obj->removed());
    EXPECT_TRUE(g.blocks.onField.empty());
    EXPECT_EQ(countEvents("miss"), 1) << "a landed block costs nothing";
}

// Six seconds of real frames: the blocks still on the field must have left the bottom edge, each
// with its trail running.
TEST_F(PlayFieldTest, BlocksSpawnAndRiseWithTrailsInPlay) {
    GameState& g = startedGame();
    eng->runFor(6000);
    EXPECT_GE(countEvents("spawn"), 3);
    ASSERT_FALSE(g.blocks.onField.empty());
    for (const auto& b : g.blocks.onField) {
        EXPECT_LT(b->obj->y(), g.field.height);
        ASSERT_TRUE(b->vent);
        EXPECT_TRUE(b->vent->running());
    }
    EXPECT_GT(eng->particles.liveParticleCount(), 0u);
    EXPECT_DOUBLE_EQ(g.line.line->y(), g.field.height) << "the line has dropped in";
}
