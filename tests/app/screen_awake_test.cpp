// The screen stays on while the game shows, as a phone's idle timer is switched off: in a real
// engine window on SDL's dummy video driver, with the app started as a player starts it.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/context.h"
#include "app/scene_flow.h"
#include "app/startup.h"
#include "engine/engine.h"

namespace {

void pushWindowEvent(SDL_Window* window, SDL_WindowEventID id) {
    SDL_Event ev{};
    ev.type = SDL_WINDOWEVENT;
    ev.window.windowID = SDL_GetWindowID(window);
    ev.window.event = static_cast<Uint8>(id);
    SDL_PushEvent(&ev);
}

int count(const engine::Trace& trace, const std::string& event, const std::string& field, const nlohmann::json& v) {
    int n = 0;
    for (const auto& l : trace.lines()) n += l["event"] == event && l.value(field, nlohmann::json()) == v;
    return n;
}

TEST(ScreenAwake, HeldWhileTheWindowShowsLetGoWhileMinimisedAndTheResultsScreenDropsItsIndicatorOnResume) {
    const auto dataDir = std::filesystem::temp_directory_path() / ("quillow-awake-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dataDir);
    std::filesystem::create_directories(dataDir);
    {
        engine::EngineConfig cfg;
        cfg.headless = false;
        cfg.wallStartSeconds = 1700000000;
        cfg.platform.platformName = "Win";
        cfg.platform.pixelWidth = 1200;
        cfg.platform.pixelHeight = 800;
        cfg.windowWidth = 600;
        cfg.windowHeight = 400;
        engine::Engine eng(cfg);
        if (!eng.renderer || !eng.renderer->window()) GTEST_SKIP() << "no window on this video driver";
        eng.trace.keepInMemory(true);
        EXPECT_TRUE(SDL_IsScreenSaverEnabled()) << "the window alone does not hold the screen";

        quillow::AppContext ctx(eng, quillow::Settings{});
        quillow::registerScenes(ctx);
        quillow::startUp(ctx, {dataDir.string(), nlohmann::json{{"tutorial_single_done", true}}});
        EXPECT_FALSE(SDL_IsScreenSaverEnabled()) << "start-up switches the idle timer off";

        // The results screen, with a fetch's indicator turning.
        ctx.activityIndicator = std::make_shared<engine::ActivityIndicator>();
        ctx.box["current_score"] = 12;
        eng.composer.gotoScene("retry");
        eng.runWindow(100);
        ASSERT_EQ(eng.composer.currentSceneName(), "retry");
        ctx.activityIndicator->setActive(true);

        // Minimised, the game stands and the screen may sleep; the window comes back once that is seen.
        std::atomic<bool> sleptWhileMinimised = false;
        pushWindowEvent(eng.renderer->window(), SDL_WINDOWEVENT_MINIMIZED);
        std::thread player([&] {
            for (int i = 0; i < 500 && !sleptWhileMinimised; ++i) {
                sleptWhileMinimised = SDL_IsScreenSaverEnabled();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            pushWindowEvent(eng.renderer->window(), SDL_WINDOWEVENT_RESTORED);
        });
        eng.runWindow(100);
        player.join();
        EXPECT_TRUE(sleptWhileMinimised);
        EXPECT_FALSE(SDL_IsScreenSaverEnabled()) << "held again once the window is back";
        EXPECT_EQ(count(eng.trace, "system", "type", "applicationSuspend"), 1);
        EXPECT_EQ(count(eng.trace, "system", "type", "applicationResume"), 1);
        EXPECT_FALSE(ctx.activityIndicator->active()) << "the results screen turns it off on resume";
        EXPECT_EQ(count(eng.trace, "activity", "on", false), 1);

        // Once the screen has gone its listener has gone with it.
        eng.composer.gotoScene("game-single");
        eng.runWindow(100);
        ctx.activityIndicator->setActive(true);
        eng.systemEvents.queue("applicationResume");
        eng.runWindow(50);
        EXPECT_TRUE(ctx.activityIndicator->active());
    }
    std::filesystem::remove_all(dataDir);
}

}  // namespace
