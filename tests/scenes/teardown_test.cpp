#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "engine/engine.h"
#include "scenes/game_scene.h"
#include "tests/app/app_fixture.h"

namespace {

// What a game scene holds while its start overlay waits: bodies in the world, busy sound
// channels, the scene's running timers, tweens and listeners, and the app's own.
struct Held {
    size_t bodies = 0;
    int busyChannels = 0;
    size_t sceneScope = 0, appScope = 0, timers = 0;
    bool operator==(const Held&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Held& h) {
    return o << "{bodies " << h.bodies << ", busy channels " << h.busyChannels << ", scene scope " << h.sceneScope
             << ", app scope " << h.appScope << ", timers " << h.timers << "}";
}

class TeardownTest : public AppTest {
protected:
    Held held() {
        Held h;
        h.bodies = eng->physics.bodyCount();
        for (int c = 1; c <= engine::Audio::kChannels; ++c) h.busyChannels += eng->audio.isChannelPlaying(c);
        engine::Scene* game = eng->composer.scene("game-single");
        h.sceneScope = game ? game->scope().activeCount() : 0;
        h.appScope = ctx->scope.activeCount();
        h.timers = eng->timers.activeCount();
        return h;
    }
    // A tap on one of the start overlay's icons of the game now showing.
    void tapIcon(std::shared_ptr<engine::Image> quillow::StartOverlayState::*icon) {
        quillow::GameState* g = quillow::runningGame(*eng);
        ASSERT_NE(g, nullptr);
        const auto b = (g->overlay.*icon)->contentBounds();
        eng->input.queueTap((b.xMin + b.xMax) / 2, (b.yMin + b.yMax) / 2);
    }
    // Runs until `scene` is the current one (a minute at most), then lets it settle.
    void reach(const std::string& scene, double settleMs) {
        for (int i = 0; i < 600 && eng->composer.currentSceneName() != scene; ++i) eng->runFor(100);
        ASSERT_EQ(eng->composer.currentSceneName(), scene);
        eng->runFor(settleMs);
    }
};

// A game lost on purpose, its results screen, play again: three times. Every game scene entered
// from the results screen holds exactly what the first one did, and as many bodies and busy
// channels as the first game of the launch, so nothing of a game (its blocks' bodies, its sounds,
// its timers, tweens and listeners) outlives it. (The first game of a launch also shows the
// difficulty text, with its own timers: its scene's scope holds more.)
TEST_F(TeardownTest, GameToResultsAndBackHoldsWhatTheFirstGameHeld) {
    startApp(nlohmann::json{{"tutorial_single_done", true}});
    reach("game-single", 3000);
    const Held atLaunch = held();
    EXPECT_GT(atLaunch.bodies, 0u);  // the fingers and the line
    auto playToResultsAndBack = [&] {
        eng->input.queueTap(600, 300);  // start, then nobody plays
        eng->runFor(2000);
        EXPECT_GT(eng->physics.bodyCount(), atLaunch.bodies) << "blocks are rising";
        reach("retry", 3000);
        eng->input.queueKey({"return", "down"});  // play again
        eng->input.queueKey({"return", "up"});
        reach("game-single", 3000);
    };
    playToResultsAndBack();
    const Held back = held();
    EXPECT_EQ(back.bodies, atLaunch.bodies);
    EXPECT_EQ(back.busyChannels, atLaunch.busyChannels);
    EXPECT_EQ(back.appScope, atLaunch.appScope);
    EXPECT_GT(back.sceneScope, 0u);
    for (int round = 2; round <= 3; ++round) {
        SCOPED_TRACE("game " + std::to_string(round + 1));
        playToResultsAndBack();
        EXPECT_EQ(held(), back);
    }
}

// Leaving the start overlay for another screen and coming back builds a game scene that holds
// what one entered from the results screen holds: the screen left for, and the other mode's game
// scene on the way, take nothing of it along, and leave nothing of theirs behind. The other mode's
// own scene must hold its bodies too while it shows.
TEST_F(TeardownTest, LeavingForAnotherScreenAndBackHoldsWhatAGameFromTheResultsHeld) {
    startApp(nlohmann::json{{"tutorial_single_done", true}, {"tutorial_multi_done", true}});
    reach("game-single", 3000);
    const size_t bodiesAtLaunch = eng->physics.bodyCount();
    eng->input.queueTap(600, 300);
    reach("retry", 3000);
    eng->input.queueKey({"return", "down"});
    eng->input.queueKey({"return", "up"});
    reach("game-single", 3000);
    const Held fromResults = held();
    ASSERT_EQ(fromResults.bodies, bodiesAtLaunch);

    struct Trip {
        const char* name;
        std::shared_ptr<engine::Image> quillow::StartOverlayState::*icon;
        const char* away;
    };
    const Trip trips[] = {
        {"challenges", &quillow::StartOverlayState::challengesIcon, "challenges"},
        {"the colour mode", &quillow::StartOverlayState::colourModeIcon, "game-multi"},
        {"challenges again", &quillow::StartOverlayState::challengesIcon, "challenges"},
    };
    for (const Trip& trip : trips) {
        SCOPED_TRACE(trip.name);
        tapIcon(trip.icon);
        reach(trip.away, 3000);
        if (std::string(trip.away) == "game-multi") {
            EXPECT_GT(eng->physics.bodyCount(), 0u) << "the colour mode's fingers and bars";
            tapIcon(&quillow::StartOverlayState::standardModeIcon);
        } else {
            ASSERT_TRUE(ctx->back);
            ctx->back->goBack();  // the screen's back button
        }
        reach("game-single", 3000);
        EXPECT_EQ(held(), fromResults);
    }
}

}  // namespace
