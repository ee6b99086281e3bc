#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/context.h"
#include "app/scene_flow.h"
#include "app/startup.h"
#include "game/blocks.h"
#include "scenes/game_single.h"
#include "tests/engine/headless_config.h"
#include "tests/game/rules_scene.h"
#include "tests/game/trace_events.h"

// A headless game of the standard mode, started by the tap, with the line dropped in. Unless
// asked for, the game is built by rules without spawning, so each test places its own blocks.
class PlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        dataDir = std::filesystem::temp_directory_path() /
                  ("quillow-play-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                   "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dataDir);
        std::filesystem::create_directories(dataDir);
        eng = std::make_unique<engine::Engine>(engine::test::headlessConfig());
        eng->trace.keepInMemory(true);
        ctx = std::make_unique<quillow::AppContext>(*eng, quillow::Settings{});
        quillow::registerScenes(*ctx);
    }
    void TearDown() override {
        ctx.reset();
        eng.reset();
        std::filesystem::remove_all(dataDir);
    }

    // `profile` adds keys to the stored profile of a player who has done the tutorial.
    quillow::GameState& startedGame(bool spawning = false, nlohmann::json profile = nlohmann::json::object()) {
        profile["tutorial_single_done"] = true;
        if (!spawning) {
            rules.spawning = false;
            buildGameByRules(*ctx, quillow::kSceneGameSingle, rules);
        }
        quillow::startUp(*ctx, {dataDir.string(), std::move(profile)});
        eng->runFor(400);  // the overlay takes taps 250 ms after the scene shows
        eng->input.queueTap(600, 300);
        eng->runFor(1200);  // the line has dropped in
        auto* scene = dynamic_cast<quillow::GameScene*>(eng->composer.scene(quillow::kSceneGameSingle));
        EXPECT_NE(scene, nullptr);
        quillow::GameState& g = scene->state();
        EXPECT_TRUE(g.overlay.gameStarted);
        EXPECT_DOUBLE_EQ(g.line.line->y(), g.field.height);
        if (!spawning) {
            EXPECT_TRUE(g.blocks.onField.empty());
        }
        eng->trace.clearMemory();
        return g;
    }

    // A block that does not rise by itself, its top edge at y.
    quillow::BlockRef placeBlock(quillow::GameState& g, double x, double y) {
        auto b = quillow::createBlock(*ctx, g, x, g.field.palette()[0], 0, 6);
        b->obj->setY(y);
        return b;
    }

    std::vector<nlohmann::json> events(const std::string& name) const { return traceEvents(eng->trace, name); }

    void touch(int id, engine::Phase phase, double x, double y = 400) {
        eng->input.queueTouch({id, phase, x, y, x, y});
    }

    quillow::ModeRules rules = quillow::standardModeRules();  // of the game built without spawning
    std::filesystem::path dataDir;
    std::unique_ptr<engine::Engine> eng;
    std::unique_ptr<quillow::AppContext> ctx;
};
