/*
 * Lets the bot play the single game in simulated time and judges it by the events in the trace.
 * Each test builds the bot before startUp and gives it a function that looks up the current game
 * state.
 */
#include "game/autoplay.h"

#include "play_fixture.h"

using AutoplayTest = PlayTest;

// The bot plays through touches only; over a minute of a real game it must land blocks.
TEST_F(AutoplayTest, BotStartsTheGameAndLandsBlocks) {
    // Looked up afresh on each call, since the scene may not exist yet; the result is then null.
    quillow::Autoplay bot(*eng, [this]() -> quillow::GameState* {
        auto* s = dynamic_cast<quillow::GameScene*>(eng->composer.scene("game-single"));
        return s ? &s->state() : nullptr;
    });
    quillow::startUp(*ctx, {dataDir.string(), nlohmann::json{{"tutorial_single_done", true}}});
    eng->runFor(60000);
    EXPECT_EQ(events("start").size(), 1u);
    EXPECT_GE(events("push").size(), 10u);
    EXPECT_GE(events("landing").size(), 10u) << "misses: " << events("miss").size();
}

TEST_F(AutoplayTest, BotThatLetsEveryBlockPassNeverPushes) {
    quillow::Autoplay bot(*eng,
                          [this]() -> quillow::GameState* {
                              auto* s = dynamic_cast<quillow::GameScene*>(eng->composer.scene("game-single"));
                              return s ? &s->state() : nullptr;
                          },
                          {1.0, 7});
    quillow::startUp(*ctx, {dataDir.string(), nlohmann::json{{"tutorial_single_done", true}}});
    eng->runFor(15000);
    EXPECT_EQ(events("start").size(), 1u);
    EXPECT_GE(events("spawn").size(), 5u);
    EXPECT_TRUE(events("push").empty());
    // Passed blocks may show up as misses or end the game, so either event is enough.
    EXPECT_GE(events("miss").size() + events("lose").size(), 1u);
}
