// The browser's frame loop: the page's animation frames drive the game. Each one runs the game
// frames due by then on the same fixed grid as the desktop (none, one, or a few to catch up after a
// stall), and the browser gets the thread back at once: nothing blocks and nothing waits. A hidden
// page gets no animation frames; it is suspended as a minimised window is, and resumed when shown.
#include <SDL.h>
#include <emscripten.h>
#include <emscripten/html5.h>

#include <ctime>

#include "engine/core/frame_pacer.h"
#include "engine/engine.h"

// clang-format off
// What the loop has done so far, for the page and its benchmarks: frames run, the CPU time the game
// took in them, and the animation frames the browser gave.
EM_JS(void, quillow_loop_stats, (double frames, double busyMs, double ticks, double suspended), {
    Module.quillowStats = {frames: frames, busyMs: busyMs, ticks: ticks, suspended: suspended};
    if (Module.onQuillowFrame) Module.onQuillowFrame(Module.quillowStats);
});
// clang-format on

// The page's back gesture: the Back key, pressed and released.
extern "C" EMSCRIPTEN_KEEPALIVE void quillow_back_key() {
    for (const Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
        SDL_Event e{};
        e.type = type;
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = SDLK_AC_BACK;
        e.key.keysym.scancode = SDL_SCANCODE_AC_BACK;
        SDL_PushEvent(&e);
    }
}

namespace engine {

namespace {
Engine* running = nullptr;  // the engine whose loop the page runs

constexpr int kMaxCatchUpFrames = 4;  // after a stall, a few frames at most, not hundreds
constexpr double kDrawLeadMs = 8;     // animation frames come a little early or late: half a frame
}  // namespace

void Engine::runWindow(double gameMs) {
    struct Loop {
        Engine* engine;
        double end;
        FramePacer pacer{kFrameMs, kMaxCatchUpFrames, kDrawLeadMs};
        bool wasMinimised = false;
        bool realWall = false;
        double frames = 0, busyMs = 0, ticks = 0, suspensions = 0;
    };
    // The loop outlives this call: the browser calls it back until the page goes.
    static Loop* loop = nullptr;
    if (loop) return;
    loop = new Loop{this, gameMs < 0 ? -1 : clock.now() + gameMs - 1e-6};
    loop->realWall = config.wallStartSeconds == 0;
    running = this;
    loop->pacer.restart(emscripten_get_now());

    // Hidden: the sounds stop with the game clock at once (the page's audio would play on).
    const em_visibilitychange_callback_func onVisibility = [](int, const EmscriptenVisibilityChangeEvent* e,
                                                              void* user) -> EM_BOOL {
        Loop& l = *static_cast<Loop*>(user);
        Engine& eng = *l.engine;
        if (e->hidden) {
            eng.setMinimised(true);
            if (!l.wasMinimised) eng.systemEvents.queue("applicationSuspend"), ++l.suspensions;
            l.wasMinimised = true;
        } else {
            eng.setMinimised(false);
        }
        return false;
    };
    emscripten_set_visibilitychange_callback(loop, false, onVisibility);

    emscripten_set_main_loop_arg(
        [](void* user) {
            Loop& l = *static_cast<Loop*>(user);
            Engine& eng = *l.engine;
            ++l.ticks;
            const double started = emscripten_get_now();
            eng.pollWindowEvents();
            if (eng.minimised_) return;
            if (l.wasMinimised) {
                eng.systemEvents.queue("applicationResume");
                l.pacer.restart(started);
                if (l.realWall) eng.clock.setWall(std::time(nullptr));
            }
            l.wasMinimised = false;
            const int due = l.pacer.framesDue(started);
            if (l.pacer.droppedTime() && l.realWall) eng.clock.setWall(std::time(nullptr));
            for (int i = 0; i < due && !eng.quit_; ++i) eng.frame();
            l.frames += due;
            l.busyMs += emscripten_get_now() - started;
            quillow_loop_stats(l.frames, l.busyMs, l.ticks, l.suspensions);
            if (eng.quit_ || (l.end >= 0 && eng.clock.now() >= l.end)) {
                emscripten_cancel_main_loop();
                running = nullptr;
            }
        },
        loop, 0, true);
}

}  // namespace engine

// The page has fetched a sound file that the game started without (engine/audio/arriving.h).
extern "C" EMSCRIPTEN_KEEPALIVE void quillow_sound_arrived(const char* file) {
    if (engine::running) engine::running->audio.fileArrived(file);
}
