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
#include "engine/platform/web_page.h"

// clang-format off
// What the loop has done so far, for the page and its benchmarks: frames run, the CPU time the game
// took in them, and the animation frames the browser gave.
EM_JS(void, quillow_loop_stats, (double frames, double busyMs, double ticks, double suspended), {
    Module.quillowStats = {frames: frames, busyMs: busyMs, ticks: ticks, suspended: suspended};
    if (Module.onQuillowFrame) Module.onQuillowFrame(Module.quillowStats);
});
// The game is in play (1) or not (0): the page keeps its own links off the play field meanwhile,
// where a thumb pushing a finger would otherwise open one and leave the game.
EM_JS(void, quillow_page_playing, (int playing), {
    document.body.classList.toggle("playing", playing !== 0);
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

struct WindowLoop {
    Engine* engine;
    double end;
    FramePacer pacer{Engine::kFrameMs, kMaxCatchUpFrames, kDrawLeadMs};
    bool wasMinimised = false;
    bool realWall = false;
    bool hidden = false;   // the page is hidden (the cover is the engine's covered_)
    bool playing = false;  // as the page was last told
    double frames = 0, busyMs = 0, ticks = 0, suspensions = 0;
};
// The loop outlives runWindow: the browser calls it back until the page goes.
WindowLoop* windowLoop = nullptr;
}  // namespace

// Hidden or covered: the game stands and the sounds stop with its clock at once (the page's audio
// would play on); the game hears applicationResume on the first frame once neither holds.
void Engine::suspendForPage(bool hidden, bool covered) {
    WindowLoop& l = *windowLoop;
    l.hidden = hidden;
    covered_ = covered;
    if (hidden || covered) {
        setMinimised(true);
        if (!l.wasMinimised) systemEvents.queue("applicationSuspend"), ++l.suspensions;
        l.wasMinimised = true;
    } else {
        setMinimised(false);
    }
}

void Engine::runWindow(double gameMs) {
    using Loop = WindowLoop;
    if (windowLoop) return;
    Loop* loop = windowLoop = new Loop{this, gameMs < 0 ? -1 : clock.now() + gameMs - 1e-6};
    loop->realWall = config.wallStartSeconds == 0;
    running = this;
    loop->pacer.restart(emscripten_get_now());

    const em_visibilitychange_callback_func onVisibility = [](int, const EmscriptenVisibilityChangeEvent* e,
                                                              void* user) -> EM_BOOL {
        Engine& eng = *static_cast<Loop*>(user)->engine;
        eng.suspendForPage(e->hidden, eng.covered_);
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
            if (eng.input.keyTouchesOn() != l.playing) quillow_page_playing(l.playing = !l.playing);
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

// The page's "turn your phone" cover, shown (1) or taken away (0): the game under it stands as it
// does while the page is hidden, and so does the replay viewer.
extern "C" EMSCRIPTEN_KEEPALIVE void quillow_page_covered(int covered) {
    engine::setTurnsCovered(covered != 0);
    if (engine::running && engine::windowLoop)
        engine::running->suspendForPage(engine::windowLoop->hidden, covered != 0);
}

// The page has fetched a sound file that the game started without (engine/audio/arriving.h).
extern "C" EMSCRIPTEN_KEEPALIVE void quillow_sound_arrived(const char* file) {
    if (engine::running) engine::running->audio.fileArrived(file);
}
