/*
 * Gives each test its own data folder, named after the test and the process id, and builds the
 * engine and app context on demand. SetUp makes only the folder; a test then calls startApp, or
 * makeEngine first when it needs another screen size, since startApp keeps an engine that already
 * exists. Events are counted from the engine's trace, which makeEngine keeps in memory.
 */
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/context.h"
#include "app/scene_flow.h"
#include "app/startup.h"

// A headless engine, an app context and a fresh data folder per test.
class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        dataDir = std::filesystem::temp_directory_path() /
                  ("quillow-app-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                   std::to_string(::getpid()));
        std::filesystem::remove_all(dataDir);
        std::filesystem::create_directories(dataDir);
    }
    void TearDown() override {
        // The context was built on a reference to the engine, so it goes first; the folder is
        // removed once both are gone.
        ctx.reset();
        eng.reset();
        std::filesystem::remove_all(dataDir);
    }

    void makeEngine(const std::string& platform = "Win", int pixelW = 1200, int pixelH = 800) {
        engine::EngineConfig cfg;
        cfg.headless = true;
        cfg.render = false;
        cfg.wallStartSeconds = 1700000000;
        cfg.platform.platformName = platform;
        cfg.platform.pixelWidth = pixelW;
        cfg.platform.pixelHeight = pixelH;
        eng = std::make_unique<engine::Engine>(cfg);
        eng->trace.keepInMemory(true);
        ctx = std::make_unique<quillow::AppContext>(*eng, quillow::Settings{});
        quillow::registerScenes(*ctx);
    }

    // `platform` has an effect only when no engine exists yet; after makeEngine it is ignored.
    void startApp(std::optional<nlohmann::json> profile = std::nullopt, const std::string& platform = "Win") {
        if (!eng) makeEngine(platform);
        quillow::startUp(*ctx, {dataDir.string(), profile});
    }

    int countEvents(const std::string& name) const {
        int n = 0;
        for (const auto& l : eng->trace.lines()) n += l["event"] == name;
        return n;
    }

    std::filesystem::path dataDir;
    std::unique_ptr<engine::Engine> eng;
    std::unique_ptr<quillow::AppContext> ctx;
};
