#include "game/shake.h"

#include <memory>

namespace quillow {

namespace {

constexpr double kTickMs = 80, kStepMs = 40, kShakeMs = 400, kSettleDelayMs = 50, kSettleMs = 80;
constexpr int kSwayX = 4, kSwayY = 2;

// One stage, one shake at a time. The timer is held weakly: an engine that has gone takes its
// timer with it, and so ends any shake it was running.
struct ShakeState {
    std::weak_ptr<engine::Timer> shakeTimer;
    double x0 = 0, y0 = 0;
};
ShakeState state;

void moveStage(engine::Engine& eng, double x, double y, double ms) {
    engine::TweenParams p;
    p.x = x;
    p.y = y;
    p.time = ms;
    eng.transition.to(eng.stage.root, p);
}

}  // namespace

bool isShaking() {
    auto t = state.shakeTimer.lock();
    return t && !t->cancelled;
}

void makeItShake(engine::Engine& eng) {
    if (isShaking()) return;
    state.x0 = eng.stage.root->x();
    state.y0 = eng.stage.root->y();
    engine::Engine* e = &eng;
    auto timer = eng.timers.performWithDelay(
        kTickMs,
        [e] {
            const double dx = static_cast<double>(e->random.range(-kSwayX, kSwayX));
            const double dy = static_cast<double>(e->random.range(-kSwayY, kSwayY));
            moveStage(*e, state.x0 + dx, state.y0 + dy, kStepMs);
        },
        0);
    state.shakeTimer = timer;
    eng.timers.performWithDelay(kShakeMs, [e, timer] {
        e->timers.cancel(timer);
        if (state.shakeTimer.lock() == timer) state.shakeTimer.reset();
        const double x0 = state.x0, y0 = state.y0;
        e->timers.performWithDelay(kSettleDelayMs, [e, x0, y0] { moveStage(*e, x0, y0, kSettleMs); });
    });
}

}  // namespace quillow
