#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/context.h"
#include "app/scene_flow.h"
#include "app/startup.h"
#include "game/blocks.h"
#include "game/landing.h"
#include "play_fixture.h"
#include "scenes/game_single.h"

using quillow::GameState;
using quillow::Rgb;

namespace {

bool sameFill(const engine::Colour& c, const Rgb& rgb) {
    return std::abs(c.r - quillow::col(rgb.r)) < 1e-9 && std::abs(c.g - quillow::col(rgb.g)) < 1e-9 &&
           std::abs(c.b - quillow::col(rgb.b)) < 1e-9;
}

const Rgb& boostColour(int level) { return quillow::boostLineColour[static_cast<size_t>(level - 1)]; }

// A headless standard game with `boostLevelAvailable` unlocked levels, started by the tap, with
// the line dropped in and spawning stopped: each test lands its own blocks.
class BoostTest : public PlayTest {
protected:
    GameState& startedGame(int levelsAvailable) {
        return PlayTest::startedGame(false, {{"boostLevelAvailable", levelsAvailable}});
    }

    // One block put on the line and left there until the landing check takes it; the block is then
    // taken off the field so the next one has the spot. Returns what the landing was worth.
    int landOne(GameState& g, double y = 300) {
        auto b = quillow::createBlock(*ctx, g, g.line.line->x(), g.field.palette()[0], 0, 6);
        b->obj->setY(y);
        for (int i = 0; i < 30 && !b->win; ++i) eng->runFor(10);
        EXPECT_TRUE(b->win) << "the block did not land";
        quillow::removeBlock(g.blocks, *b);
        const auto landings = events("landing");
        return landings.empty() ? 0 : landings.back()["scoreValue"].get<int>();
    }

    // Lands `n` blocks, letting each fill (and any line jump) finish; returns their worth in turn.
    std::vector<int> landMany(GameState& g, int n) {
        std::vector<int> worth;
        for (int i = 0; i < n; ++i) {
            worth.push_back(landOne(g));
            eng->runFor(450);
        }
        return worth;
    }

    void missOne(GameState& g) {
        auto b = quillow::createBlock(*ctx, g, 400, g.field.palette()[0], 5, 6);
        b->obj->setY(-quillow::kBlockHeight - 1);
        eng->runFor(20);
    }

    int boostSounds() const {
        int n = 0;
        for (const auto& e : events("sound")) n += e["file"].get<std::string>().find("boost.wav") != std::string::npos;
        return n;
    }
};

std::vector<int> expectedWorth(int levelsAvailable, int landings) {
    std::vector<int> out;
    for (int i = 0; i < landings; ++i) out.push_back(std::min(1 + i / 4, levelsAvailable + 1));
    return out;
}

}  // namespace

// Points per landing without a miss: one more for each completed level, up to the unlocked levels.
TEST_F(BoostTest, LandingsAreWorthOneMorePerCompletedLevel) {
    for (int available : {0, 2}) {
        SCOPED_TRACE("boostLevelAvailable " + std::to_string(available));
        TearDown();
        SetUp();
        GameState& g = startedGame(available);
        EXPECT_EQ(landMany(g, 13), expectedWorth(available, 13));
        EXPECT_EQ(static_cast<int>(events("boost").size()), available);
        EXPECT_EQ(boostSounds(), available);
    }
}

TEST_F(BoostTest, OneLevelFillsTheBarWhichStaysFullOverTheLine) {
    GameState& g = startedGame(1);
    const Rgb& lineColour = g.field.palette()[3];
    landMany(g, 2);
    EXPECT_DOUBLE_EQ(g.boost.boostLine->height(), g.field.height / 2);
    EXPECT_DOUBLE_EQ(g.boost.boostCap->y(), g.field.height / 2) << "the cap rides on the bar";
    EXPECT_TRUE(sameFill(g.boost.boostLine->fill, boostColour(1)));

    EXPECT_EQ(landMany(g, 6), (std::vector<int>{1, 1, 2, 2, 2, 2}));
    EXPECT_DOUBLE_EQ(g.boost.boostLine->height(), g.field.height);
    EXPECT_TRUE(sameFill(g.boost.boostLine->fill, boostColour(1)));
    EXPECT_TRUE(sameFill(g.line.line->fill, lineColour)) << "the line keeps its colour under the full bar";
    const Rgb feedback = quillow::lineColour(g.field, g.boost);
    EXPECT_EQ(feedback.g, boostColour(1).g) << "landing feedback shows the bar's colour";
    EXPECT_EQ(feedback.b, boostColour(1).b);
    EXPECT_EQ(g.boost.boostLevelCurrent, 2);
    EXPECT_EQ(g.boost.boostProgress, 0);
    const auto boosts = events("boost");
    ASSERT_EQ(boosts.size(), 1u);
    EXPECT_EQ(boosts[0]["level"], 1);
    EXPECT_EQ(boosts[0]["scoreValue"], 2);
}

// All four levels: the line takes each completed level's colour, the bar starts over in the next
// one, and the last bar stays full; every completed level flies in its "+ n".
TEST_F(BoostTest, FourLevelsRecolourTheLineAndShowTheirTexts) {
    GameState& g = startedGame(4);
    std::vector<int> worth;
    for (int level = 1; level <= 4; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        for (int i = 0; i < 3; ++i) worth.push_back(landOne(g)), eng->runFor(450);
        worth.push_back(landOne(g));
        EXPECT_EQ(g.boost.boostText->text(), "+ " + std::to_string(level + 1));
        eng->runFor(410);
        EXPECT_NEAR(g.boost.boostText->alpha, 1, 1e-6);
        EXPECT_NEAR(g.boost.boostText->x(), g.field.width - 260, 1e-6);
        if (level < 4) {
            EXPECT_TRUE(sameFill(g.line.line->fill, boostColour(level)));
            EXPECT_DOUBLE_EQ(g.boost.boostLine->height(), 0);
            EXPECT_GT(g.boost.boostCap->y(), g.field.height) << "the cap waits below the screen";
            EXPECT_TRUE(sameFill(g.boost.boostLine->fill, boostColour(level + 1)));
            EXPECT_TRUE(sameFill(g.boost.boostCap->fill, boostColour(level + 1)));
        } else {
            EXPECT_TRUE(sameFill(g.line.line->fill, boostColour(3)));
            EXPECT_DOUBLE_EQ(g.boost.boostLine->height(), g.field.height);
            EXPECT_TRUE(sameFill(g.boost.boostLine->fill, boostColour(4)));
        }
        eng->runFor(900);  // the text has left again
        EXPECT_NEAR(g.boost.boostText->alpha, 0, 1e-6);
        EXPECT_NEAR(g.boost.boostText->x(), g.field.width - 200, 1e-6);
        EXPECT_DOUBLE_EQ(g.boost.boostText->rotation, 0);
    }
    for (int i = 0; i < 2; ++i) worth.push_back(landOne(g)), eng->runFor(450);
    EXPECT_EQ(worth, expectedWorth(4, 18));
    EXPECT_DOUBLE_EQ(g.boost.boostLine->height(), g.field.height);
    EXPECT_EQ(boostSounds(), 4);
}

// Landings that come faster than the bar grows: only the latest fill decides, so a level
// completed in one check empties the bar rather than leaving it full.
TEST_F(BoostTest, ALevelCompletedInOneCheckStartsTheNextOneEmpty) {
    GameState& g = startedGame(2);
    std::vector<quillow::BlockRef> blocks;
    for (double y : {20, 150, 280, 410, 540}) {
        blocks.push_back(quillow::createBlock(*ctx, g, g.line.line->x(), g.field.palette()[0], 0, 6));
        blocks.back()->obj->setY(y);
    }
    eng->runFor(120);
    for (auto& b : blocks) EXPECT_TRUE(b->win);
    const auto landings = events("landing");
    ASSERT_EQ(landings.size(), 5u);
    EXPECT_EQ(landings[3]["scoreValue"], 1);
    EXPECT_EQ(landings[4]["scoreValue"], 2);
    EXPECT_EQ(events("boost").size(), 1u);
    eng->runFor(300);
    EXPECT_EQ(g.boost.boostLevelCurrent, 2);
    EXPECT_EQ(g.boost.boostProgress, 0) << "the fifth landing came while the level was still full";
    EXPECT_DOUBLE_EQ(g.boost.boostLine->height(), 0);
    EXPECT_TRUE(sameFill(g.line.line->fill, boostColour(1)));
}

// The crossing feedback takes the line colour of the moment it reaches each block: a block after
// the landing that completed a level turns to that level's colour in the same check.
TEST_F(BoostTest, FeedbackAfterALevelCompletedInTheSameCheckUsesTheNewLineColour) {
    GameState& g = startedGame(2);
    for (double y : {20, 150, 280, 410})
        quillow::createBlock(*ctx, g, g.line.line->x(), g.field.palette()[0], 0, 6)->obj->setY(y);
    auto held = quillow::createBlock(*ctx, g, g.line.line->x(), g.field.palette()[0], 0, 6);
    held->obj->setY(540);
    held->isPushed = true;  // on the line but not landing
    eng->runFor(120);
    ASSERT_TRUE(held->touchesLine);
    ASSERT_TRUE(g.boost.changePointText);
    eng->runFor(250);
    EXPECT_TRUE(sameFill(held->obj->fill, boostColour(1)));
}

TEST_F(BoostTest, AMissAfterTheLastLevelEmptiesTheBarAndStartsOverAtLevelOne) {
    GameState& g = startedGame(1);
    landMany(g, 4);
    ASSERT_DOUBLE_EQ(g.boost.boostLine->height(), g.field.height);
    missOne(g);
    eng->runFor(1500);
    EXPECT_DOUBLE_EQ(g.boost.boostLine->height(), 0);
    EXPECT_TRUE(sameFill(g.line.line->fill, g.field.palette()[3]));
    EXPECT_EQ(landOne(g), 1);
    eng->runFor(300);
    EXPECT_EQ(g.boost.boostLevelCurrent, 1);
    EXPECT_EQ(g.boost.boostProgress, 1);
    EXPECT_DOUBLE_EQ(g.boost.boostLine->height(), g.field.height / 4);
    EXPECT_TRUE(sameFill(g.boost.boostLine->fill, boostColour(1)));
    EXPECT_FALSE(g.boost.changePointText);
}

// A miss that broke into a refilled level: the next fill waits 200 ms (the collapse keeps running
// meanwhile), the one after it does not.
TEST_F(BoostTest, AMissInARefilledLevelDelaysTheNextFill) {
    GameState& g = startedGame(4);
    landMany(g, 6);
    missOne(g);
    ASSERT_TRUE(g.boost.twoBoostLevels.value_or(false));
    eng->runFor(1500);                                 // the collapse is over
    g.boost.boostLine->setHeight(g.field.height / 2);  // stands in for a bar still draining, so a fill is visible

    landOne(g);
    EXPECT_EQ(g.boost.boostProgress, 1);
    eng->runFor(150);
    EXPECT_DOUBLE_EQ(g.boost.boostLine->height(), g.field.height / 2) << "no fill yet";
    eng->runFor(60 + 270);
    EXPECT_DOUBLE_EQ(g.boost.boostLine->height(), g.field.height / 4);
    EXPECT_FALSE(g.boost.twoBoostLevels.value_or(false));

    landOne(g);
    eng->runFor(20);
    EXPECT_GT(g.boost.boostLine->height(), g.field.height / 4) << "the second fill starts at once";
}

// A landing while the collapse still shows the last completed level's full bar: the fill takes
// over from it in level 1's colour.
TEST_F(BoostTest, AFillThatCutsACollapseShortIsInLevelOnesColour) {
    GameState& g = startedGame(4);
    landMany(g, 9);  // levels 1 and 2 done, level 3 begun
    missOne(g);
    eng->runFor(400);
    ASSERT_TRUE(sameFill(g.boost.boostLine->fill, boostColour(2))) << "the collapse shows level 2 once more";
    landOne(g);
    eng->runFor(500);
    EXPECT_DOUBLE_EQ(g.boost.boostLine->height(), g.field.height / 4);
    EXPECT_TRUE(sameFill(g.boost.boostLine->fill, boostColour(1)));
    EXPECT_TRUE(sameFill(g.boost.boostCap->fill, boostColour(1)));
}

// A miss during the 200 ms wait: the waiting fill is dropped and the collapse runs to its end.
TEST_F(BoostTest, AMissDuringTheWaitDropsTheWaitingFill) {
    GameState& g = startedGame(4);
    landMany(g, 6);
    missOne(g);
    eng->runFor(1500);
    landOne(g);
    missOne(g);
    eng->runFor(1500);
    EXPECT_EQ(g.boost.boostProgress, 0);
    EXPECT_DOUBLE_EQ(g.boost.boostLine->height(), 0);
    EXPECT_GT(g.boost.boostCap->y(), g.field.height) << "the cap is back below the screen";
    EXPECT_FALSE(g.boost.twoBoostLevels.value_or(false)) << "the dropped fill was the one that waited";
    landOne(g);
    eng->runFor(20);
    EXPECT_GT(g.boost.boostLine->height(), 0) << "the next fill starts at once";
}
