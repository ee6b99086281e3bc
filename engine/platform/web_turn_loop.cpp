// The browser's turns: one each animation frame, nothing blocks.
#include <emscripten.h>

#include <memory>

#include "engine/platform/turn_loop.h"
#include "engine/platform/web_page.h"

// clang-format off
// The page hears of each turn as of each frame of the game's own loop (its loading cover goes at the
// first): turns taken, the milliseconds they took, animation frames.
EM_JS(void, quillow_turn_stats, (double turns, double busyMs), {
    Module.quillowStats = {frames: turns, busyMs: busyMs, ticks: turns, suspended: 0};
    if (Module.onQuillowFrame) Module.onQuillowFrame(Module.quillowStats);
});
// clang-format on

namespace engine {

namespace {
// The turns running now, and those asked for from inside one of them, which take over after it.
std::unique_ptr<std::function<bool()>> running, next;
double turns = 0, busyMs = 0;
bool covered = false;
}  // namespace

void setTurnsCovered(bool on) { covered = on; }

void runTurns(std::function<bool()> turn) {
    if (running) {
        next = std::make_unique<std::function<bool()>>(std::move(turn));
        return;
    }
    running = std::make_unique<std::function<bool()>>(std::move(turn));
    emscripten_set_main_loop(
        [] {
            if (covered) return;  // the viewer's clock owes only a few frames when it goes on
            const double started = emscripten_get_now();
            const bool more = (*running)();
            busyMs += emscripten_get_now() - started;
            quillow_turn_stats(++turns, busyMs);
            if (next) {
                running = std::move(next);
                return;
            }
            if (more) return;
            running.reset();
            emscripten_cancel_main_loop();
        },
        0, true);
}

}  // namespace engine
