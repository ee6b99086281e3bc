/*
 * Drives the game scene's start overlay and the tutorial from app start-up with a chosen profile,
 * using queued taps and simulated time. A profile without tutorial_single_done leads a tap into
 * the tutorial, while one that has it set leads into a normal game. Tutorial tests land blocks by
 * hand on the line, which advances completedBlocks through its stages at three and six landings
 * and finally into an easier first game. Checks look at the overlay, tutorial and lives state, the
 * stored box, and the trace, which is cleared when only later events should count.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/context.h"
#include "app/scene_flow.h"
#include "app/startup.h"
#include "game/blocks.h"
#include "game/start_overlay.h"
#include "game/tutorial.h"
#include "play_fixture.h"
#include "scenes/game_single.h"

namespace {

// Something to leave the game scene for, so that it can be entered again with a from_screen.
class Elsewhere : public quillow::AppScene {
public:
    using AppScene::AppScene;
};

// Adds to PlayTest the ways into the game scene that these tests need: a plain start, an entry
// from a named screen, and a running tutorial. The engine's clock moves only when a helper or test
// runs it, so each helper's running time counts towards the timings a test checks afterwards.
class OverlayTest : public PlayTest {
protected:
    // The base set-up has to come first because it provides the engine and context used here.
    // Tests that rebuild the app in a loop call this again, which registers the extra scene with
    // the new composer.
    void SetUp() override {
        PlayTest::SetUp();
        eng->composer.registerScene("elsewhere", [this] { return std::make_unique<Elsewhere>(*ctx); });
    }

    // Looks the scene up on each call, so after a rebuild it gives the new scene's state; a
    // reference taken earlier belongs to the old scene.
    quillow::GameState& game() {
        auto* scene = dynamic_cast<quillow::GameScene*>(eng->composer.scene("game-single"));
        EXPECT_NE(scene, nullptr);
        return scene->state();
    }

    void start(nlohmann::json profile) { quillow::startUp(*ctx, {dataDir.string(), std::move(profile)}); }

    // The game scene built afresh, entered with this from_screen.
    quillow::GameState& enteredFrom(const std::optional<std::string>& from) {
        // Start-up itself enters the game scene with no from_screen. Leaving it, letting the
        // change finish and removing it forces the second gotoScene to build it again. No time
        // runs after that, so callers can count milliseconds from creation.
        start(nlohmann::json::object());
        eng->composer.gotoScene("elsewhere");
        eng->runFor(50);
        eng->composer.removeScene("game-single");
        engine::GotoOptions opts;
        opts.params.from_screen = from;
        eng->composer.gotoScene("game-single", opts);
        return game();
    }

    // A tutorial started by the player's tap, 1200 ms in: its own blocks come later (the first
    // one 1700 ms after the tap), rise beside the line and go past the top at no cost, so each
    // test places the blocks it lands and waits for the tutorial's own to go where that matters.
    quillow::GameState& tutorial() {
        // An empty profile has no tutorial_single_done, which is what makes the tap start the
        // tutorial.
        start(nlohmann::json::object());
        // The overlay does not take taps at once, so the tap has to wait until it is listening.
        eng->runFor(400);
        eng->input.queueTap(600, 400);
        eng->runFor(1200);
        auto& g = game();
        EXPECT_TRUE(g.overlay.gameStarted);
        EXPECT_TRUE(g.timers.addBricksTutTimer);
        EXPECT_TRUE(g.blocks.onField.empty()) << "no tutorial block yet";
        // Drops the events of start-up and of the starting tap, so tests can count from zero.
        eng->trace.clearMemory();
        return g;
    }
    // Runs until the field holds no block (the tutorial's own rise past the top), 20 s at most.
    void untilFieldEmpty(quillow::GameState& g) {
        for (int i = 0; i < 200 && !g.blocks.onField.empty(); ++i) eng->runFor(100);
        ASSERT_TRUE(g.blocks.onField.empty());
    }

    // A block resting on the line: the next landing check lands it.
    quillow::BlockRef landOne(quillow::GameState& g, double y) {
        // The speed of 0 keeps the block from rising away, so it stays over the line until a check
        // finds it. It also stays on the field after landing, and tests that need an empty field
        // must remove it themselves.
        auto b = quillow::createBlock(*ctx, g, g.line.line->x(), g.field.palette()[0], 0, 6);
        b->obj->setY(y);
        eng->runFor(250);
        EXPECT_TRUE(b->win);
        return b;
    }

    // Aims at the middle of the bounds on the stage, so the object's anchor and scale do not
    // matter, then runs long enough for the tap to be handled.
    void tapOn(const engine::DisplayObject& o) {
        const auto b = o.contentBounds();
        eng->input.queueTap((b.xMin + b.xMax) / 2, (b.yMin + b.yMax) / 2);
        eng->runFor(50);
    }

    // Matches part of the file name, so "splat" counts both splat01 and splat02. Only sounds since
    // the trace was last cleared are included.
    int sounds(const std::string& file) const {
        int n = 0;
        for (const auto& e : events("sound")) n += e["file"].get<std::string>().find(file) != std::string::npos;
        return n;
    }
};

TEST_F(OverlayTest, IconTapsNeverStartTheGameATapElsewhereDoes) {
    // Members rather than objects are listed because each pass builds a new overlay, and the icons
    // of the previous one are gone by then.
    const std::shared_ptr<engine::Image> quillow::StartOverlayState::*icons[] = {
        &quillow::StartOverlayState::musicOnIcon, &quillow::StartOverlayState::standardModeIcon,
        &quillow::StartOverlayState::colourModeIcon, &quillow::StartOverlayState::challengesIcon};
    for (auto icon : icons) {
        // Each icon gets a fresh app, since a tap may change a setting or leave the scene.
        ctx.reset();
        eng.reset();
        SetUp();
        start(nlohmann::json{{"tutorial_single_done", true}});
        eng->runFor(400);
        auto& g = game();
        // Copied before the tap, which may lead to another scene and take the icon with it.
        const std::string name = (g.overlay.*icon)->name;
        tapOn(*(g.overlay.*icon));
        EXPECT_EQ(sounds("button"), 1) << name;
        EXPECT_TRUE(events("start").empty()) << name;
        // The challenges and colour-mode icons leave for their scenes once those exist.
        const std::string leavesFor = name == "challenges" ? "challenges" : name == "multiIcon" ? "game-multi" : "";
        if (!leavesFor.empty() && quillow::isSceneRegistered(leavesFor)) {
            eng->runFor(1000);
            EXPECT_EQ(eng->composer.currentSceneName(), leavesFor) << name;
            // The game scene has been left, so the checks below, which use its state, do not
            // apply.
            continue;
        }
        EXPECT_EQ(eng->composer.currentSceneName(), "game-single") << name;
        EXPECT_FALSE(g.overlay.gameStarted) << name;
        // Shows that the icon's tap was swallowed and did not switch the overlay off: the same
        // kind of tap elsewhere still starts the game, exactly once.
        eng->input.queueTap(600, 400);
        eng->runFor(50);
        EXPECT_TRUE(g.overlay.gameStarted) << "a tap beside the icons starts the game, after " << name;
        EXPECT_EQ(events("start").size(), 1u);
    }
}

TEST_F(OverlayTest, MusicIconsSwitchTheMusicAndSaveTheSetting) {
    start(nlohmann::json{{"tutorial_single_done", true}});
    eng->runFor(400);
    auto& g = game();
    ASSERT_TRUE(g.overlay.musicOnIcon->isVisible);
    ASSERT_FALSE(g.overlay.musicOffIcon->isVisible);
    tapOn(*g.overlay.musicOnIcon);
    EXPECT_EQ(ctx->box["isMusicPlaying"], false);
    EXPECT_FALSE(g.overlay.musicOnIcon->isVisible);
    EXPECT_TRUE(g.overlay.musicOffIcon->isVisible);
    EXPECT_FALSE(events("save").empty());

    // Without this, a sound from before the switch could satisfy the check for a music track
    // below.
    eng->trace.clearMemory();
    tapOn(*g.overlay.musicOffIcon);
    EXPECT_EQ(ctx->box["isMusicPlaying"], true);
    EXPECT_TRUE(g.overlay.musicOnIcon->isVisible);
    EXPECT_FALSE(g.overlay.musicOffIcon->isVisible);
    bool track = false;
    for (const auto& e : events("sound")) track |= e["channel"] == 3;
    EXPECT_TRUE(track) << "switching on plays a track on the music channel";
    EXPECT_FALSE(g.overlay.gameStarted);
}

TEST_F(OverlayTest, MusicOffAtLaunchShowsTheMusicOffIcon) {
    start(nlohmann::json{{"isMusicPlaying", false}});
    // No time has run since start-up, so the icons must already be right when the scene is built,
    // without a tap or an animation.
    auto& g = game();
    EXPECT_FALSE(g.overlay.musicOnIcon->isVisible);
    EXPECT_TRUE(g.overlay.musicOffIcon->isVisible);
}

// Coming from game-multi, the overlay stands in place at once and the label appears early; from
// nowhere, the overlay fades in, the icons drop from y -100 and the label follows later. Coming
// back from retry or challenges has the same entrance but no label.
TEST_F(OverlayTest, EntranceAndDifficultyLabelFollowWhereWeCameFrom) {
    struct Case {
        std::optional<std::string> from;
        bool inPlace;            // overlay and icons there at once
        double shownAt, goneAt;  // label fully out / back in, ms after creation; 0 = never shown
    };
    const Case cases[] = {
        {std::nullopt, false, 760, 1910},
        {"retry", false, 0, 0},
        {"challenges", false, 0, 0},
        {"game-multi", true, 360, 1410},
    };
    for (const auto& c : cases) {
        const std::string label = c.from.value_or("(none)");
        ctx.reset();
        eng.reset();
        SetUp();
        auto& g = enteredFrom(c.from);
        const double upY = g.field.centerY - 280;
        EXPECT_DOUBLE_EQ(g.overlay.tutorialGroup->alpha, c.inPlace ? 1 : 0) << label;
        EXPECT_DOUBLE_EQ(g.overlay.challengesIcon->y(), c.inPlace ? upY : -100) << label;
        // Rows without a label run 800 ms instead, enough for the icons and the overlay to arrive.
        eng->runFor(c.shownAt ? c.shownAt : 800);
        EXPECT_DOUBLE_EQ(g.overlay.challengesIcon->y(), upY) << label;
        EXPECT_DOUBLE_EQ(g.overlay.tutorialGroup->alpha, 1) << label;
        if (c.shownAt == 0) {
            // Reaches 2000 ms in all, later than the latest goneAt in the table (1910).
            eng->runFor(1200);
            EXPECT_DOUBLE_EQ(g.overlay.difficultyText->alpha, 0) << label << ": no label";
            EXPECT_DOUBLE_EQ(g.overlay.difficultyText->x(), quillow::difficultyHiddenX(g.field, g.overlay)) << label;
            continue;
        }
        EXPECT_DOUBLE_EQ(g.overlay.difficultyText->alpha, 1) << label;
        EXPECT_DOUBLE_EQ(g.overlay.difficultyText->x(), quillow::difficultyShownX(g.field, g.overlay)) << label;
        EXPECT_EQ(g.overlay.difficultyText->text(), "Hard");
        // Runs only the remainder, for example 1910 - 760 = 1150 ms, because the clock already
        // stands at shownAt.
        eng->runFor(c.goneAt - c.shownAt);
        EXPECT_DOUBLE_EQ(g.overlay.difficultyText->alpha, 0) << label;
        EXPECT_DOUBLE_EQ(g.overlay.difficultyText->x(), quillow::difficultyHiddenX(g.field, g.overlay)) << label;
    }
}

TEST_F(OverlayTest, StartSendsTheIconsAwayAndCutsTheLabelShort) {
    start(nlohmann::json{{"tutorial_single_done", true}});
    eng->runFor(700);  // the label is out
    auto& g = game();
    ASSERT_GT(g.overlay.difficultyText->alpha, 0.5);
    eng->input.queueTap(600, 400);
    eng->runFor(1000);  // past the label's own slide back
    EXPECT_DOUBLE_EQ(g.overlay.difficultyText->alpha, 0);
    EXPECT_DOUBLE_EQ(g.overlay.tutorialGroup->alpha, 0);
    for (auto* icon : {g.overlay.challengesIcon.get(), g.overlay.musicOnIcon.get(), g.overlay.standardModeIcon.get(),
                       g.overlay.colourModeIcon.get()})
        EXPECT_DOUBLE_EQ(icon->y(), -100) << icon->name;
    EXPECT_DOUBLE_EQ(g.boost.boostCap->alpha, 1) << "a normal game shows the cap";
    EXPECT_EQ(sounds("swish"), 1);
}

TEST_F(OverlayTest, TouchHintsAlternateAndStopWithTheGame) {
    start(nlohmann::json{{"tutorial_single_done", true}});
    auto& g = game();
    // Caught in mid-press: the right hand is scaled down while the left has not begun.
    eng->runFor(790);
    EXPECT_LT(g.overlay.touchRight->xScale, 1) << "the right hand presses first";
    EXPECT_DOUBLE_EQ(g.overlay.touchLeft->xScale, 1);
    eng->runFor(300);  // 1090 ms: the right circle flashes, the left hand presses
    EXPECT_GT(g.overlay.rightCircle->alpha, 0);
    EXPECT_LT(g.overlay.touchLeft->xScale, 1);
    eng->input.queueTap(600, 400);
    // Long enough for a press under way to finish and for several more to show if the cycle went
    // on; both hands must be back at full scale.
    eng->runFor(3000);
    EXPECT_DOUBLE_EQ(g.overlay.touchRight->xScale, 1) << "no new cycle once the game runs";
    EXPECT_DOUBLE_EQ(g.overlay.touchLeft->xScale, 1);
}

TEST_F(OverlayTest, TutorialBlocksComeFromTheLeftUntilThreeLandedThenFromTheRight) {
    start(nlohmann::json::object());
    eng->runFor(400);
    eng->input.queueTap(600, 400);
    eng->runFor(100);
    auto& g = game();
    // Set far beyond what a tutorial can land, so the line stays put; a normal game starts with 8.
    EXPECT_EQ(g.line.movingScore, 6000);
    EXPECT_DOUBLE_EQ(g.boost.boostCap->alpha, 0);
    EXPECT_DOUBLE_EQ(g.blocks.scoreText->alpha, 0);
    // Called directly, since the tutorial's own timer has not yet produced a block 100 ms after
    // the tap.
    for (int i = 0; i < 3; ++i) {
        auto b = quillow::addBricksTutorial(*ctx, g);
        ASSERT_NE(b, nullptr);
        // The whole block must be clear of the line: its right edge lies left of the line's left
        // edge. The next check keeps its centre out of the outer quarter of the field.
        EXPECT_LT(b->obj->x() + quillow::kBlockHalfWidth, g.line.line->x() - g.line.line->width() / 2);
        EXPECT_GE(b->obj->x(), g.field.width / 4);
        EXPECT_DOUBLE_EQ(b->speed, 4.4);
    }
    // The side depends on this count alone, so setting it replaces three real landings.
    g.tutorial.completedBlocks = 3;
    auto right = quillow::addBricksTutorial(*ctx, g);
    EXPECT_GT(right->obj->x() - quillow::kBlockHalfWidth, g.line.line->x() + g.line.line->width() / 2);
    EXPECT_LE(right->obj->x(), g.field.width - g.field.width / 4);
    for (const auto& e : events("spawn")) {
        const std::vector<int> c = e["colour"];
        bool known = false;
        // Stops before index 3, the colour a block takes on over the line, so a tutorial block
        // cannot look as if it were already there.
        for (size_t k = 0; k < 3; ++k)
            known |= c == std::vector<int>{g.field.palette()[k].r, g.field.palette()[k].g, g.field.palette()[k].b};
        EXPECT_TRUE(known) << "tutorial blocks take palette colours 1 to 3";
    }
}

TEST_F(OverlayTest, TutorialMissesCostNothing) {
    auto& g = tutorial();
    // A stock of extra lives is given so that using one up would show as a change from 3.
    ctx->box["extraLives"] = 3;
    for (int i = 0; i < 6; ++i) {  // more misses than there are lives
        auto b = quillow::createBlock(*ctx, g, 300, g.field.palette()[0], 4.4, 6);
        // Just short of leaving at the top, so the block's own rise carries it out within the next
        // 100 ms.
        b->obj->setY(-quillow::kBlockHeight + 2);
        eng->runFor(100);
    }
    const auto misses = events("miss");
    ASSERT_EQ(misses.size(), 6u);
    // The number logged with the last miss is still the full four, so the count was not lowered
    // and restored later.
    EXPECT_EQ(misses.back()["livesNum"], 4);
    EXPECT_EQ(g.lives.livesNum, 4);
    EXPECT_FALSE(g.lives.lost);
    EXPECT_TRUE(events("lose").empty());
    EXPECT_EQ(g.lives.scoreBeforeLose.lost, 0);
    EXPECT_FALSE(g.lives.lostFirstLife);
    EXPECT_EQ(ctx->box["extraLives"], 3);
    EXPECT_EQ(g.lives.lifeIcons.size(), 4u);
    EXPECT_DOUBLE_EQ(g.lives.lifeIconGroup->alpha, 0);
    EXPECT_GE(sounds("splat"), 6) << "a tutorial miss still plays the lost-life effects";
}

TEST_F(OverlayTest, HelpTextsFadeAndReturnOnTheLeftWithNewWording) {
    auto& g = tutorial();
    ASSERT_TRUE(g.tutorial.helpText);
    EXPECT_EQ(g.tutorial.helpText->text(), quillow::kHelpFirst);
    EXPECT_EQ(g.tutorial.helpText2->text(), quillow::kHelpFirst2);
    // The text starts 60 beyond the line's right edge, opposite the side the first blocks come
    // from; it changes sides when they do.
    EXPECT_DOUBLE_EQ(g.tutorial.helpText->x(), g.line.line->x() + g.line.line->width() / 2 + 60);
    eng->runFor(1200);  // 2.2 s after the start
    EXPECT_DOUBLE_EQ(g.tutorial.helpText->alpha, 1);
    EXPECT_DOUBLE_EQ(g.tutorial.helpText2->alpha, 1);

    for (double y : {150.0, 300.0, 450.0}) landOne(g, y);
    EXPECT_EQ(g.tutorial.completedBlocks, 3);
    eng->runFor(300);
    // The old wording is still there at alpha 0: the text is replaced after the fade, so the
    // player does not see it switch.
    EXPECT_DOUBLE_EQ(g.tutorial.helpText->alpha, 0) << "faded out at the third landing";
    EXPECT_EQ(g.tutorial.helpText->text(), quillow::kHelpFirst);
    eng->runFor(1500);
    EXPECT_EQ(g.tutorial.helpText->text(), quillow::kHelpSecond);
    EXPECT_EQ(g.tutorial.helpText2->text(), quillow::kHelpSecond2);
    EXPECT_DOUBLE_EQ(g.tutorial.helpText->alpha, 1);
    // Halfway between the field's left edge at 0 and the left edge of the line.
    EXPECT_DOUBLE_EQ(g.tutorial.helpText->x(), (g.line.line->x() - g.line.line->width() / 2) / 2);
    const auto b = g.tutorial.helpText->contentBounds();
    EXPECT_LT(b.xMax, g.line.line->x()) << "on the left half";
}

// The tutorial ends in two steps. The sixth landing sets tutorialDone and stops new blocks, but
// the profile is marked and firstGame set only once the field is empty, so blocks still rising
// cannot spill into the first game.
TEST_F(OverlayTest, TutorialEndsAfterSixLandingsAndAnEmptyFieldIntoAGentlerGame) {
    auto& g = tutorial();
    std::vector<quillow::BlockRef> landed;
    // Five landings, one short of the end; the heights are spread out so that the blocks, which
    // stay on the field, do not push each other.
    for (double y : {100.0, 220.0, 340.0, 460.0, 580.0}) landed.push_back(landOne(g, y));
    EXPECT_FALSE(g.tutorial.tutorialDone);
    landed.push_back(landOne(g, 680));
    eng->runFor(100);
    EXPECT_TRUE(g.tutorial.tutorialDone) << "six landed";
    EXPECT_FALSE(g.timers.addBricksTutTimer) << "no more tutorial blocks";
    EXPECT_FALSE(ctx->box.contains("tutorial_single_done")) << "blocks are still on the field";
    EXPECT_FALSE(g.tutorial.firstGame);

    EXPECT_FALSE(g.blocks.onField.size() == landed.size()) << "the tutorial's own block rises too";
    // These were made with speed 0 and would not leave by themselves, so they have to be taken off
    // by hand.
    for (auto& b : landed) quillow::removeBlock(g.blocks, *b);
    eng->runFor(50);
    EXPECT_FALSE(ctx->box.contains("tutorial_single_done")) << "until its own blocks have gone";
    untilFieldEmpty(g);
    eng->runFor(50);
    EXPECT_EQ(ctx->box["tutorial_single_done"], true);
    EXPECT_TRUE(g.tutorial.firstGame);
    // The points of the six tutorial landings are dropped, and the first game counts from zero.
    EXPECT_EQ(g.blocks.score, 0);
    EXPECT_EQ(g.blocks.scoreText->text(), "0");
    eng->runFor(1700);
    EXPECT_DOUBLE_EQ(g.blocks.scoreText->alpha, 1);
    EXPECT_DOUBLE_EQ(g.lives.lifeIconGroup->alpha, 1);

    // The first game: a block every 1500 ms at 4.9, the line held in the middle, no cap.
    eng->trace.clearMemory();
    // At one block per 1500 ms, four intervals take 6000 ms, so at least four spawns fit. The 20
    // ms tolerance on the gaps allows for timers that fire on frames.
    eng->runFor(6100);
    const auto spawns = events("spawn");
    ASSERT_GE(spawns.size(), 4u);
    for (size_t i = 1; i < spawns.size(); ++i)
        EXPECT_NEAR(spawns[i]["t"].get<double>() - spawns[i - 1]["t"].get<double>(), 1500, 20);
    for (const auto& s : spawns) EXPECT_DOUBLE_EQ(s["speed"].get<double>(), 4.9);
    // Stops further spawns so that the landings below are the test's own.
    eng->timers.cancel(g.timers.addBricksTimer);
    // Nine landings go past the eight that make the line jump in a normal game, so a missing jump
    // shows that the line is held. Each block is removed at once to keep the next one's place
    // free.
    for (int i = 0; i < 9; ++i) {
        auto b = landOne(g, 100 + 60 * i);
        quillow::removeBlock(g.blocks, *b);
    }
    // Time for a jump to start and finish, if there were one, before the line's position is
    // checked.
    eng->runFor(600);
    EXPECT_TRUE(events("jump").empty()) << "no jump after eight landings";
    EXPECT_DOUBLE_EQ(g.line.line->x(), g.field.centerX);
    EXPECT_DOUBLE_EQ(g.boost.boostCap->alpha, 0);
}

}  // namespace

namespace {

// Losing partway through must not count as finishing: the box gets no tutorial_single_done, and
// tutorialDone still answers false, which is what brings the tutorial back at the next start.
TEST_F(OverlayTest, AGameEndedInTheTutorialRunsTheTutorialAgainNextTime) {
    auto& g = tutorial();
    landOne(g, 300);
    g.onLose();  // as the stuck-block rule does
    eng->runFor(200);
    EXPECT_TRUE(g.lives.lost);
    EXPECT_FALSE(ctx->box.contains("tutorial_single_done"));
    EXPECT_TRUE(events("tutorial").empty());
    EXPECT_FALSE(quillow::tutorialDone(*ctx, g.field));
}

}  // namespace
