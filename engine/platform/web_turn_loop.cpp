// The browser's turns: one each animation frame, nothing blocks.
#include <emscripten.h>

#include <memory>

#include "engine/platform/turn_loop.h"

namespace engine {

namespace {
// The turns running now, and those asked for from inside one of them, which take over after it.
std::unique_ptr<std::function<bool()>> running, next;
}  // namespace

void runTurns(std::function<bool()> turn) {
    if (running) {
        next = std::make_unique<std::function<bool()>>(std::move(turn));
        return;
    }
    running = std::make_unique<std::function<bool()>>(std::move(turn));
    emscripten_set_main_loop(
        [] {
            const bool more = (*running)();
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
