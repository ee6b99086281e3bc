// The desktop window's own keys, in a real engine window on SDL's dummy video driver.
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine.h"

namespace {

// The event starts zeroed, so windowID, timestamp and repeat stay 0; moveMouse below does name its
// window.
SDL_Event keyEvent(SDL_Keycode key, Uint16 mod, bool down) {
    SDL_Event ev{};
    ev.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    ev.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    ev.key.keysym.sym = key;
    ev.key.keysym.mod = mod;
    return ev;
}

// Queues both halves before any frame runs, so the engine finds the down and its up waiting
// together. SDL_PushEvent copies the event, so the locals may end here. Nothing changes until
// runWindow is called.
void press(SDL_Keycode key, Uint16 mod = KMOD_NONE) {
    SDL_Event down = keyEvent(key, mod, true), up = keyEvent(key, mod, false);
    SDL_PushEvent(&down);
    SDL_PushEvent(&up);
}

TEST(DesktopWindow, F11AndAltEnterSwitchFullScreenAndKeepTheWindowedSize) {
    engine::EngineConfig cfg;
    cfg.headless = false;
    cfg.wallStartSeconds = 1700000000;
    cfg.platform.pixelWidth = 1200;
    cfg.platform.pixelHeight = 800;
    // The window's size differs from the 1200 by 800 pixels above, so a place that reported the
    // wrong one of the two would fail the checks.
    cfg.windowWidth = 900;
    cfg.windowHeight = 600;
    engine::Engine eng(cfg);
    // Must come before any use of the window: without one the test is skipped, not failed.
    if (!eng.renderer || !eng.renderer->window()) GTEST_SKIP() << "no window on this video driver";
    std::vector<std::string> keys;
    eng.input.addKeyListener([&keys](const engine::KeyEvent& e) {
        keys.push_back(e.keyName + " " + e.phase);
        return false;
    });

    struct Step {
        SDL_Keycode key;
        Uint16 mod;
        bool fullscreenAfter;
    };
    // The steps share one engine, so each starts from the state the last one left: on, off, on,
    // off, and still off after a plain Enter. Changing the order changes the expected flags.
    const Step steps[] = {
        {SDLK_F11, KMOD_NONE, true},       {SDLK_F11, KMOD_NONE, false},    {SDLK_RETURN, KMOD_LALT, true},
        {SDLK_KP_ENTER, KMOD_RALT, false}, {SDLK_RETURN, KMOD_NONE, false},  // Enter alone is the game's
    };
    for (const auto& s : steps) {
        press(s.key, s.mod);
        eng.runWindow(3 * engine::Engine::kFrameMs);
        EXPECT_EQ(eng.desktopWindow.fullscreen(), s.fullscreenAfter) << SDL_GetKeyName(s.key);
        // Asked after each step, also while full screen, so place has to hold the windowed size
        // and not the screen's.
        const auto place = eng.desktopWindow.place();
        EXPECT_EQ(place.width, 900) << "the size to come back to";
        EXPECT_EQ(place.height, 600);
    }
    // Five presses make ten events, and just the last press gets through. Both halves of a
    // shortcut must be held back: a stray key up would already break the equality.
    EXPECT_EQ(keys, (std::vector<std::string>{"return down", "return up"})) << "the shortcuts never reach the game";
}

// The mouse cursor keeps out of a game played full screen: hidden while one is played there,
// back when the mouse moves, hidden again at the next key; shown in a window or between games.
TEST(DesktopWindow, TheCursorHidesWhileAGameIsPlayedFullScreen) {
    engine::EngineConfig cfg;
    cfg.headless = false;
    cfg.wallStartSeconds = 1700000000;
    cfg.windowWidth = 600;
    cfg.windowHeight = 400;
    engine::Engine eng(cfg);
    if (!eng.renderer || !eng.renderer->window()) GTEST_SKIP() << "no window on this video driver";
    auto frames = [&eng] { eng.runWindow(3 * engine::Engine::kFrameMs); };
    // SDL_QUERY reads the cursor's state without changing it.
    auto shown = [] { return SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE; };
    auto moveMouse = [&eng](int dx) {
        SDL_Event ev{};
        ev.type = SDL_MOUSEMOTION;
        ev.motion.windowID = SDL_GetWindowID(eng.renderer->window());
        ev.motion.x = 100 + dx;
        ev.motion.y = 100;
        ev.motion.xrel = dx;
        SDL_PushEvent(&ev);
    };
    // A non-empty list of key touches stands for a game being played, an empty one for no game.
    auto play = [&eng](bool on) {
        eng.input.setKeyTouches(on ? std::vector<std::pair<std::string, bool>>{{"left", true}}
                                   : std::vector<std::pair<std::string, bool>>{});
    };

    play(true);
    frames();
    EXPECT_TRUE(shown()) << "played in a window";
    press(SDLK_F11);
    frames();
    EXPECT_FALSE(shown()) << "played full screen";
    moveMouse(0);
    frames();
    EXPECT_FALSE(shown()) << "a motion that moves nothing (the screen changing under it)";
    moveMouse(5);
    frames();
    EXPECT_TRUE(shown()) << "the mouse moved";
    press(SDLK_LEFT);
    frames();
    EXPECT_FALSE(shown()) << "the game is played with the keys";
    // The window is still full screen here, so the end of the game alone has to bring the cursor
    // back.
    play(false);
    frames();
    EXPECT_TRUE(shown()) << "the game is over";
    // No key is pressed this time: starting a game while full screen is enough to hide the cursor.
    play(true);
    frames();
    EXPECT_FALSE(shown()) << "the next game";
    // The game is still on, so leaving full screen is the one thing that can show the cursor.
    press(SDLK_F11);
    frames();
    EXPECT_TRUE(shown()) << "back in a window";
}

}  // namespace
