// A game in a window stands while the player is elsewhere: minimised, hidden or with another
// window in focus, as a phone's app stands in the background. In a real engine window on SDL's
// dummy video driver, the window's events pushed by a "player" beside the frame loop.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <thread>
#include <vector>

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

struct Step {
    SDL_WindowEventID event;
    bool stands;  // the game stands after it
};

struct PauseCase {
    const char* name;
    std::vector<Step> steps;
};

void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.name; }

class FocusPause : public ::testing::TestWithParam<PauseCase> {};

TEST_P(FocusPause, TheGameStandsWhileThePlayerIsElsewhere) {
    const auto dataDir = std::filesystem::temp_directory_path() /
                         ("quillow-focus-" + std::string(GetParam().name) + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dataDir);
    std::filesystem::create_directories(dataDir);
    {
        engine::EngineConfig cfg;
        cfg.headless = false;
        cfg.wallStartSeconds = 1700000000;
        cfg.platform.pixelWidth = 1200;
        cfg.platform.pixelHeight = 800;
        cfg.windowWidth = 600;
        cfg.windowHeight = 400;
        engine::Engine eng(cfg);
        if (!eng.renderer || !eng.renderer->window()) GTEST_SKIP() << "no window on this video driver";
        eng.trace.keepInMemory(true);
        quillow::AppContext ctx(eng, quillow::Settings{});
        quillow::registerScenes(ctx);
        quillow::startUp(ctx, {dataDir.string(), nlohmann::json{{"tutorial_single_done", true}}});
        eng.runWindow(400);
        eng.input.queueTap(600, 600);
        eng.runWindow(1500);  // blocks rise and music plays
        ASSERT_FALSE(SDL_IsScreenSaverEnabled()) << "the game holds the screen while it shows";

        // The player: each event, then a while (real time) to see whether the game runs on. A
        // standing game lets the screen sleep.
        const auto& steps = GetParam().steps;
        std::vector<bool> seen(steps.size());
        std::thread player([&] {
            for (size_t s = 0; s < steps.size(); ++s) {
                pushWindowEvent(eng.renderer->window(), steps[s].event);
                for (int i = 0; i < 300 && SDL_IsScreenSaverEnabled() != steps[s].stands; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
                seen[s] = SDL_IsScreenSaverEnabled() == steps[s].stands;
            }
        });
        eng.runWindow(300);
        player.join();
        for (size_t s = 0; s < steps.size(); ++s) EXPECT_TRUE(seen[s]) << "step " << s + 1;

        // Game time stood from the suspend to the resume, however long the player was away.
        std::vector<std::pair<std::string, double>> system;
        for (const auto& l : eng.trace.lines())
            if (l["event"] == "system") system.emplace_back(l["type"], l["t"]);
        ASSERT_EQ(system.size(), 2u) << "one suspend, one resume";
        EXPECT_EQ(system[0].first, "applicationSuspend");
        EXPECT_EQ(system[1].first, "applicationResume");
        EXPECT_LE(system[1].second - system[0].second, engine::Engine::kFrameMs + 1e-6);
        EXPECT_FALSE(SDL_IsScreenSaverEnabled()) << "back in front, the game holds the screen again";
    }
    std::filesystem::remove_all(dataDir);
}

INSTANTIATE_TEST_SUITE_P(
    Window, FocusPause,
    ::testing::Values(PauseCase{"focus", {{SDL_WINDOWEVENT_FOCUS_LOST, true}, {SDL_WINDOWEVENT_FOCUS_GAINED, false}}},
                      PauseCase{"minimised", {{SDL_WINDOWEVENT_MINIMIZED, true}, {SDL_WINDOWEVENT_RESTORED, false}}},
                      // Focused again while still minimised, it stands until it shows.
                      PauseCase{"focusThenMinimised",
                                {{SDL_WINDOWEVENT_FOCUS_LOST, true},
                                 {SDL_WINDOWEVENT_MINIMIZED, true},
                                 {SDL_WINDOWEVENT_FOCUS_GAINED, true},
                                 {SDL_WINDOWEVENT_RESTORED, false}}},
                      // Shown again while another window has the focus, it stands until it has the focus back.
                      PauseCase{"hiddenThenUnfocused",
                                {{SDL_WINDOWEVENT_HIDDEN, true},
                                 {SDL_WINDOWEVENT_FOCUS_LOST, true},
                                 {SDL_WINDOWEVENT_SHOWN, true},
                                 {SDL_WINDOWEVENT_FOCUS_GAINED, false}}}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
