#include <fstream>

#include "game/blocks.h"
#include "game/lives.h"
#include "game/success_overlay.h"
#include "progress/objectives.h"
#include "scenes/game_single.h"
#include "scenes/retry.h"
#include "tests/app/app_fixture.h"
#include "tests/game/rules_scene.h"

using nlohmann::json;
using quillow::GameState;

namespace {

// A started standard game, run headless through the real scene.
class GameEndTest : public AppTest {
protected:
    // Without `spawning` the game is built by rules that spawn no block: the test places them.
    GameState& startedGame(json profile = json::object(), bool spawning = true) {
        profile["tutorial_single_done"] = true;
        if (!spawning) {
            if (!eng) makeEngine();
            rules.spawning = false;
            buildGameByRules(*ctx, quillow::kSceneGameSingle, rules);
        }
        startApp(profile);
        eng->runFor(400);  // the start overlay takes taps 250 ms after the scene shows
        eng->input.queueTap(600, 300);
        eng->runFor(20);
        return game();
    }
    GameState& game() {
        auto* scene = dynamic_cast<quillow::GameScene*>(eng->composer.scene(quillow::kSceneGameSingle));
        EXPECT_NE(scene, nullptr);
        return scene->state();
    }
    quillow::ModeRules rules = quillow::standardModeRules();  // of a game built without spawning
    // A block at the top edge without landing: the next rise tick misses it.
    void miss(GameState& g) {
        auto b = quillow::createBlock(*ctx, g, 400, g.field.palette()[0], 5, 6);
        b->obj->setY(-quillow::kBlockHeight - 1);
        eng->runFor(50);
    }
    std::vector<std::string> soundsPlayed(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& l : eng->trace.lines())
            if (l["event"] == "sound" && l["file"].get<std::string>().starts_with(prefix)) out.push_back(l["file"]);
        return out;
    }
    std::vector<json> events(const std::string& name) const {
        std::vector<json> out;
        for (const auto& l : eng->trace.lines())
            if (l["event"] == name) out.push_back(l);
        return out;
    }
    json storedBox() const {
        std::ifstream in(dataDir / "scores.json");
        return json::parse(in, nullptr, false);
    }
    // Ends the game at once with the given score (as the last miss would) and lets the end play out.
    void endGameWith(GameState& g, int score, double runMs = 2100) {
        g.blocks.score = score;
        quillow::onLose(*ctx, g);
        eng->runFor(runMs);
    }
};

}  // namespace

TEST_F(GameEndTest, FourSpareLivesTheFifthMissEndsTheGame) {
    GameState& g = startedGame();
    ASSERT_EQ(g.lives.livesNum, 4);
    ASSERT_EQ(g.lives.lifeIcons.size(), 4u);
    for (int i = 1; i <= 4; ++i) {
        g.blocks.score = 10 * i;
        miss(g);
        ASSERT_EQ(g.lives.livesNum, 4 - i);
        EXPECT_EQ(g.lives.lifeIcons.size(), static_cast<size_t>(4 - i));
        EXPECT_FALSE(g.lives.lost) << "miss " << i;
    }
    const auto misses = events("miss");
    ASSERT_EQ(misses.size(), 4u);
    EXPECT_EQ(misses[3]["livesNum"], 0);
    EXPECT_EQ(misses[3]["score"], 40);
    // Only the first two lost lives are recorded for the challenges.
    EXPECT_EQ(g.lives.scoreBeforeLose.lost, 4);
    EXPECT_EQ(g.lives.scoreBeforeLose.scoreAtNoneLost, 10);
    EXPECT_EQ(g.lives.scoreBeforeLose.scoreAtOneLost, 20);

    eng->runFor(1400);  // clones and explosions of a running game go after 1300 ms
    EXPECT_TRUE(g.lives.lostClones.empty());
    EXPECT_TRUE(g.lives.explosions.empty());

    g.blocks.score = 41;
    miss(g);
    EXPECT_TRUE(g.lives.lost);
    ASSERT_EQ(events("miss").size(), 5u);
    EXPECT_EQ(events("miss")[4]["livesNum"], 0);
    ASSERT_EQ(events("lose").size(), 1u);
    EXPECT_EQ(events("lose")[0]["score"], 41);
    EXPECT_FALSE(g.lives.explosions.empty()) << "the blocks in play explode";

    eng->runFor(1400);
    EXPECT_EQ(eng->composer.currentSceneName(), "game-single") << "the end waits 1500 ms";
    eng->runFor(600);
    EXPECT_EQ(eng->composer.currentSceneName(), "retry");
    EXPECT_EQ(ctx->box["current_score"], 41);
    EXPECT_EQ(storedBox()["current_score"], 41);
}

TEST_F(GameEndTest, ExtraLifeIsUsedOnceByTheFirstMissAndSaved) {
    GameState& g = startedGame({{"extraLives", 2}});
    ASSERT_EQ(g.lives.livesNum, 5);
    EXPECT_EQ(g.lives.lifeIcons.size(), 5u);
    miss(g);
    EXPECT_EQ(ctx->box["extraLives"], 1);
    EXPECT_EQ(storedBox()["extraLives"], 1);
    miss(g);
    EXPECT_EQ(ctx->box["extraLives"], 1) << "one extra life per game";
    EXPECT_EQ(g.lives.livesNum, 3);
}

TEST_F(GameEndTest, GameWithoutAMissKeepsTheExtraLife) {
    GameState& g = startedGame({{"extraLives", 2}});
    endGameWith(g, 7);
    EXPECT_EQ(eng->composer.currentSceneName(), "retry");
    EXPECT_EQ(ctx->box["extraLives"], 2);
}

TEST_F(GameEndTest, SmashSoundsAlternateFromSplat02) {
    GameState& g = startedGame();
    miss(g);
    miss(g);
    miss(g);
    quillow::onLose(*ctx, g);
    EXPECT_EQ(soundsPlayed("splat"),
              (std::vector<std::string>{"splat02.mp3", "splat01.mp3", "splat02.mp3", "splat01.mp3"}));
}

TEST_F(GameEndTest, StuckBlockEndStoresZeroAndAddsNothing) {
    GameState& g = startedGame({{"score_total", 4}, {"current_score", 9}});
    g.blocks.score = 12;
    // Away from the spawn lanes, so no rising block knocks it.
    auto b = quillow::createBlock(*ctx, g, 150, g.field.palette()[0], 5, 6);
    b->obj->setY(400);
    b->isPushed = true;  // a finger holds it where it stands
    eng->runFor(2600);   // the 800 ms rule records the x, then finds it unchanged
    ASSERT_TRUE(g.lives.lost);
    eng->runFor(2100);
    EXPECT_EQ(eng->composer.currentSceneName(), "retry");
    EXPECT_EQ(ctx->box["current_score"], 0);
    EXPECT_EQ(ctx->box["score_total"], 4);
}

TEST_F(GameEndTest, FirstGameAfterInstallationIsNeverJudgedButCountsInTheTotal) {
    GameState& g = startedGame();  // no results screen seen yet
    endGameWith(g, 30);
    EXPECT_TRUE(events("judge").empty());
    EXPECT_EQ(ctx->box["score_total"], 30);
    EXPECT_EQ(ctx->box["challenge_number"], 1);
    EXPECT_EQ(ctx->box["current_obj_type"], "type1");
}

// Each kind's pass and fail, judged at the real game end.
TEST_F(GameEndTest, JudgementOfEachKindAtTheGameEnd) {
    struct Case {
        const char* kind;
        int row, scoreTotalBefore, finalScore, atFirstLost, atSecondLost;
        bool passes;
        const char* nextKind;
        int nextRow, nextNumber, scoreTotalAfter;
    };
    const Case cases[] = {
        {"type1", 1, 8, 3, 0, 0, true, "type2", 1, 2, 0},  // exactly the required score; total reset
        {"type1", 1, 8, 2, 0, 0, false, "type1", 1, 1, 10},
        {"type2", 1, 3, 2, 0, 0, true, "type3", 1, 3, 5},  // the total made up of earlier games
        {"type2", 1, 0, 4, 0, 0, false, "type2", 1, 2, 4},
        {"type3", 1, 0, 20, 0, 3, false, "type3", 1, 3, 20},  // 3 at the second lost life
        {"type3", 1, 0, 5, 1, 4, true, "type4", 1, 4, 5},
        {"type4", 1, 0, 3, 3, 3, true, "type1", 2, 5, 3},
        {"type4", 1, 0, 30, 2, 9, false, "type4", 1, 4, 30},
        {"type4", 12, 0, 14, 14, 14, true, "finished", 13, 49, 14},  // the end of the chain
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " row " + std::to_string(c.row) + (c.passes ? " pass" : " fail"));
        TearDown();
        SetUp();
        const int number = 4 * (c.row - 1) + (c.kind[4] - '0');
        GameState& g = startedGame({{"scene_viewed", 1},
                                    {"current_obj_type", c.kind},
                                    {"current_obj_pos", c.row},
                                    {"challenge_number", number},
                                    {"boostLevelAvailable", 4},
                                    {"score_total", c.scoreTotalBefore}});
        g.lives.scoreBeforeLose = {c.atSecondLost > 0 ? 2 : 0, c.atFirstLost, c.atSecondLost};
        endGameWith(g, c.finalScore, 6500);
        const auto judged = events("judge");
        ASSERT_EQ(judged.size(), 1u);
        EXPECT_EQ(judged[0]["passed"], c.passes);
        EXPECT_EQ(judged[0]["kind"], c.kind);
        EXPECT_EQ(judged[0]["row"], c.row);
        const json stored = storedBox();
        EXPECT_EQ(stored["current_obj_type"], c.nextKind);
        EXPECT_EQ(stored["current_obj_pos"], c.nextRow);
        EXPECT_EQ(stored["challenge_number"], c.nextNumber);
        EXPECT_EQ(stored["score_total"], c.scoreTotalAfter);
        EXPECT_EQ(stored["objective_done"], false) << "cleared once the hand-over has begun";
        EXPECT_EQ(eng->composer.currentSceneName(), "retry");
    }
}

namespace {

std::vector<std::string> textsIn(const engine::Group& group) {
    std::vector<std::string> out;
    for (const auto& child : group.children())
        if (auto* t = dynamic_cast<const engine::Text*>(child.get())) out.push_back(t->text());
    return out;
}

}  // namespace

// The success overlay over the lighter red wipe: what it names, the bar, the unlock and the hold.
TEST_F(GameEndTest, SuccessOverlayNamesTheChallengeMovesTheBarAndHolds) {
    struct Case {
        const char* kind;
        int row, number, levelBefore, atFirstLost, atSecondLost, score;
        std::vector<std::string> texts;
        double bar;
        int unlocked, holdMs;
    };
    const Case cases[] = {
        {"type1", 1, 1, 0, 0, 0, 3, {"Score 3 in one game"}, 1.0 / 3, 0, 1500},
        {"type3", 1, 3, 0, 0, 4, 4, {"Score 4 in one game", "before losing 2 lives"}, 1, 1, 3100},
        // The chain has moved on to row 2 of type1, but the overlay names row 1 of type4.
        {"type4", 1, 4, 1, 3, 3, 3, {"Score 3 in one game", "before losing 1 life"}, 1.0 / 9, 0, 1500},
        {"type4", 12, 48, 3, 14, 14, 14, {"Score 14 in one game", "before losing 1 life"}, 1, 4, 3100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("challenge " + std::to_string(c.number));
        TearDown();
        SetUp();
        GameState& g = startedGame({{"scene_viewed", 1},
                                    {"current_obj_type", c.kind},
                                    {"current_obj_pos", c.row},
                                    {"challenge_number", c.number},
                                    {"boostLevelAvailable", c.levelBefore},
                                    {"currentRewardProgress", c.levelBefore == 0 ? (c.number - 1) / 3.0 : 0.5}});
        g.lives.scoreBeforeLose = {2, c.atFirstLost, c.atSecondLost};
        endGameWith(g, c.score, 2000);  // the wipe has ended and the overlay is up
        ASSERT_NE(g.end.successGroup, nullptr);
        EXPECT_TRUE(g.end.objectiveDone);
        EXPECT_EQ(textsIn(*g.end.successGroup), c.texts);
        EXPECT_EQ(g.line.line->fill.r, 1.0) << "the wipe is the lighter red";
        EXPECT_NEAR(g.line.line->fill.g, 107 / 255.0, 1e-9);

        eng->runFor(1500);  // the bar moved 800 ms after the build, and its animation is over
        ASSERT_NE(g.end.rewardBar, nullptr);
        EXPECT_NEAR(g.end.rewardBar->progress(), c.bar, 1e-9);
        EXPECT_EQ(soundsPlayed("ding2").size(), 1u);
        if (c.unlocked) {
            eng->runFor(1300);  // the bar fades 1500 ms after the update, then the level text
            ASSERT_NE(g.end.levelText, nullptr);
            EXPECT_EQ(g.end.levelText->text(), "Boost level " + std::to_string(c.unlocked) + " unlocked");
            EXPECT_EQ(soundsPlayed("ding.wav").size(), 1u);
            ASSERT_EQ(events("unlock").size(), 1u);
            EXPECT_EQ(events("unlock")[0]["level"], c.unlocked);
        } else {
            EXPECT_EQ(g.end.levelText, nullptr);
            EXPECT_TRUE(soundsPlayed("ding.wav").empty());
            EXPECT_TRUE(events("unlock").empty());
        }
        eng->runFor(2000);
        ASSERT_EQ(eng->composer.currentSceneName(), "retry");
        const json stored = storedBox();
        EXPECT_EQ(stored["boostLevelAvailable"], c.unlocked ? c.unlocked : c.levelBefore);
        EXPECT_NEAR(stored["currentRewardProgress"].get<double>(), c.unlocked ? 0 : c.bar, 1e-9);

        // Build at the end of the 400 ms widening; then 400 + 600 ms fade-in, the hold, 200 ms out, 20 ms.
        const auto lose = events("lose"), shown = events("scene");
        double retryAt = -1;
        for (const auto& s : shown)
            if (s["call"] == "show did" && s["scene"] == "retry") retryAt = s["t"];
        const double expected = 1900 + 1000 + c.holdMs + 200 + 20;
        EXPECT_NEAR(retryAt - lose[0]["t"].get<double>(), expected, 3 * engine::Engine::kFrameMs);
    }
}

TEST_F(GameEndTest, ResultsScreenIsCoveredInRedThatFadesAway) {
    GameState& g = startedGame();
    endGameWith(g, 2, 1975);  // widening over at 1900, the change 20 ms later, the fade 40 ms after
    ASSERT_EQ(eng->composer.currentSceneName(), "retry");
    auto overlay = ctx->transitionOverlay;
    ASSERT_NE(overlay, nullptr);
    EXPECT_NEAR(overlay->fill.r, 232 / 255.0, 1e-9);
    EXPECT_NEAR(overlay->fill.g, 74 / 255.0, 1e-9);
    EXPECT_GT(overlay->alpha, 0.95);
    EXPECT_EQ(eng->composer.scene("game-single"), nullptr) << "the results screen discards the game";
    eng->runFor(900);
    EXPECT_TRUE(overlay->removed());
    EXPECT_EQ(ctx->transitionOverlay, nullptr);
}

// The game scene hides after the results screen has been built: what it cancels must not include
// the results screen's own tweens (its loading spinner turns once a second half way round).
TEST_F(GameEndTest, ResultsSpinnerTurnsAfterAGame) {
    GameState& g = startedGame();
    g.blocks.score = 3;
    quillow::onLose(*ctx, g);
    for (int i = 0; i < 300 && eng->composer.currentSceneName() != "retry"; ++i) eng->frame();
    ASSERT_EQ(eng->composer.currentSceneName(), "retry");
    auto* results = dynamic_cast<quillow::RetryScene*>(eng->composer.scene("retry"));
    ASSERT_NE(results, nullptr);
    ASSERT_NE(results->spinner, nullptr);
    eng->runFor(1000);
    EXPECT_NEAR(results->spinner->rotation, 180, 10);
}

TEST_F(GameEndTest, HiddenGameSceneReleasesItsOwnSoundsOnly) {
    auto swish = startedGame().field.swishSound;
    ASSERT_NE(swish, nullptr);
    ASSERT_NE(ctx->pointSound01, nullptr);
    endGameWith(game(), 1);
    EXPECT_TRUE(swish->released);
    EXPECT_FALSE(ctx->pointSound01->released) << "shared sounds stay for the whole run";
    EXPECT_EQ(eng->stage.root->x(), 0);
    EXPECT_EQ(eng->stage.root->y(), 0);
}

// The meter after a miss: a completed level shows once more as a full bar in its colour, then
// everything drains back to level 1 in boost colour 1.
TEST_F(GameEndTest, MissCollapsesTheBoostMeter) {
    struct Case {
        int scoreValue, level, progress;
        bool nextFillWaits;
        int fullBarColour;  // boost colour shown full right after the miss (0: the bar just drains)
        double fullAtMs;
    };
    const Case cases[] = {
        {2, 2, 2, true, 1, 215},  // level 1 done, level 2 half full: drain, refill, drain
        {3, 3, 0, false, 2, 1},   // two levels done, nothing of the third: at once
        {1, 1, 3, false, 0, 0},   // nothing completed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("scoreValue " + std::to_string(c.scoreValue) + " progress " + std::to_string(c.progress));
        TearDown();
        SetUp();
        GameState& g = startedGame();
        g.boost.scoreValue = c.scoreValue;
        g.boost.boostLevelCurrent = c.level;
        g.boost.boostProgress = c.progress;
        g.boost.boostLine->setHeight(g.field.height / 4 * c.progress);
        auto b = quillow::createBlock(*ctx, g, 400, g.field.palette()[0], 5, 6);
        b->obj->setY(-quillow::kBlockHeight - 1);
        eng->runFor(20);
        EXPECT_EQ(g.boost.scoreValue, 1);
        EXPECT_EQ(g.boost.boostLevelCurrent, 1);
        EXPECT_EQ(g.boost.boostProgress, 0);
        EXPECT_EQ(g.boost.twoBoostLevels.value_or(false), c.nextFillWaits);
        if (c.fullBarColour) {
            eng->runFor(c.fullAtMs);
            EXPECT_GT(g.boost.boostLine->height(), 0.8 * g.field.height) << "shown full, draining again";
            EXPECT_NEAR(g.boost.boostLine->fill.g,
                        quillow::col(quillow::boostLineColour[static_cast<size_t>(c.fullBarColour - 1)].g), 1e-9);
        }
        eng->runFor(1500);
        EXPECT_EQ(g.boost.boostLine->height(), 0);
        EXPECT_GT(g.boost.boostCap->y(), g.field.height);
        const quillow::Rgb& first = quillow::boostLineColour[0];
        EXPECT_NEAR(g.boost.boostLine->fill.r, quillow::col(first.r), 1e-9);
        EXPECT_NEAR(g.boost.boostCap->fill.b, quillow::col(first.b), 1e-9);
    }
}

// Blocks leaving the game turn to their drawn angle and keep it: the physics body takes the
// tweened rotation instead of putting the block back upright.
TEST_F(GameEndTest, LeavingBlocksTurnToTheirDrawnAngle) {
    GameState& g = startedGame(json::object(), false);
    std::vector<quillow::BlockRef> blocks;
    for (int i = 0; i < 4; ++i) {
        blocks.push_back(quillow::createBlock(*ctx, g, 320 + 60 * (i % 2), g.field.palette()[0], 0, 6));
        blocks.back()->obj->setY(150 + 150 * i);
    }
    miss(g);  // a lost life: its clone turns as well
    ASSERT_EQ(g.lives.lostClones.size(), 1u);
    quillow::onLose(*ctx, g);
    eng->runFor(300);  // the 200 ms turn is over

    std::vector<engine::ObjectRef> turning = {g.lives.lostClones.front()};
    for (const auto& b : blocks) turning.push_back(b->obj);
    double largest = 0;
    for (const auto& o : turning) {
        EXPECT_LE(std::abs(o->rotation), 15.0 + 1e-6);
        largest = std::max(largest, std::abs(o->rotation));
    }
    EXPECT_GE(largest, 1.0) << "every block stayed upright";
}

// The kick upwards is a hop: a lost-life clone comes down through the field within its life, and
// at game over the blocks still in play drop out of it.
TEST_F(GameEndTest, LeavingBlocksHopAndFall) {
    GameState& g = startedGame(json::object(), false);
    miss(g);
    ASSERT_EQ(g.lives.lostClones.size(), 1u);
    const engine::ObjectRef clone = g.lives.lostClones.front();
    const double missedAt = clone->y();
    eng->runFor(600);
    EXPECT_GT(clone->y(), missedAt + quillow::kBlockHeight + 200) << "the clone never came down into the field";

    auto b = quillow::createBlock(*ctx, g, 350, g.field.palette()[0], 0, 6);
    b->obj->setY(300);
    quillow::onLose(*ctx, g);
    eng->runFor(600);
    EXPECT_GT(b->obj->y(), 300 + 200) << "the block floated instead of falling";
}
