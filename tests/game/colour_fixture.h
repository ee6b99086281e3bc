#pragma once
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "game/blocks.h"
#include "game/palettes.h"
#include "scenes/game_scene.h"
#include "tests/app/app_fixture.h"
#include "tests/game/rules_scene.h"
#include "tests/game/trace_events.h"

// A headless colour-mode game through the real scenes, on a 1200 x 800 field: bars 53 wide, bar 1
// from 520.5 to 573.5, bar 2 from 573.5 to 626.5, bar 3 from 626.5 to 679.5.
class ColourTest : public AppTest {
protected:
    static constexpr double kBar = 53;
    quillow::ModeRules rules = quillow::colourModeRules();  // of the game built without spawning

    quillow::GameState& game(const std::string& scene = "game-multi") {
        auto* s = dynamic_cast<quillow::GameScene*>(eng->composer.scene(scene));
        EXPECT_NE(s, nullptr) << scene;
        return s->state();
    }

    // Tapped and the bars dropped in. Unless asked for, the game is built by rules without
    // spawning, so each test places its own blocks; a tutorial spawns its own, the first 1700 ms
    // after the tap, so that none is on the field yet.
    quillow::GameState& startedGame(nlohmann::json profile = nlohmann::json::object(), bool spawning = false) {
        profile["currentGameMode"] = "game-multi";
        if (!profile.contains("tutorial_multi_done")) profile["tutorial_multi_done"] = true;
        if (!eng) makeEngine();
        if (!spawning) {
            rules.spawning = false;
            buildGameByRules(*ctx, quillow::kSceneGameMulti, rules);
        }
        startApp(profile, eng->config.platform.platformName);
        // Phones open on the splash screen first.
        for (int i = 0; i < 60 && eng->composer.currentSceneName() != "game-multi"; ++i) eng->runFor(100);
        eng->runFor(400);  // the overlay takes taps 250 ms after the scene shows
        eng->input.queueTap(600, 300);
        eng->runFor(1200);
        quillow::GameState& g = game();
        EXPECT_TRUE(g.overlay.gameStarted);
        if (!spawning) {
            EXPECT_TRUE(g.blocks.onField.empty());
        }
        eng->trace.clearMemory();
        return g;
    }

    // A block of palette colour `colour` (1 to 3) that does not rise by itself, its top edge at y.
    quillow::BlockRef placeBlock(quillow::GameState& g, int colour, double x, double y, double speed = 0) {
        auto b = quillow::createBlock(*ctx, g, x, g.field.palette()[static_cast<size_t>(colour - 1)], speed, 6.2);
        b->obj->setY(y);
        return b;
    }

    std::vector<nlohmann::json> events(const std::string& name) const { return traceEvents(eng->trace, name); }

    nlohmann::json storedBox() const {
        std::ifstream in(dataDir / "scores.json");
        return nlohmann::json::parse(in, nullptr, false);
    }

    static bool sameFill(const engine::Colour& c, const quillow::Rgb& rgb) {
        return std::abs(c.r - quillow::col(rgb.r)) < 1e-9 && std::abs(c.g - quillow::col(rgb.g)) < 1e-9 &&
               std::abs(c.b - quillow::col(rgb.b)) < 1e-9;
    }
};
