/*
 * Shakes the stage root with short random tweens started by a repeating timer, then stops the
 * timer and tweens back to the saved rest position. The callbacks hold the scope and the state by
 * reference, so the state must live as long as the scope's timers.
 */
#include "game/shake.h"

#include <memory>

#include "engine/engine.h"

namespace quillow {

namespace {

constexpr double kTickMs = 80, kStepMs = 40, kShakeMs = 400, kSettleDelayMs = 50, kSettleMs = 80;
constexpr int kSwayX = 4, kSwayY = 2;

void moveStage(engine::Scope& scope, double x, double y, double ms) {
    engine::TweenParams p;
    p.x = x;
    p.y = y;
    p.time = ms;
    scope.tween(scope.engine().stage.root, p);
}

}  // namespace

bool isShaking(const ShakeState& state) {
    auto t = state.shakeTimer.lock();
    return t && !t->cancelled;
}

void makeItShake(engine::Scope& scope, ShakeState& state) {
    // A restart in mid-shake would take a swayed position as the rest position.
    if (isShaking(state)) return;
    auto& root = *scope.engine().stage.root;
    state.x0 = root.x();
    state.y0 = root.y();
    auto timer = scope.every(kTickMs, [&scope, &state] {
        auto& random = scope.engine().random;
        const double dx = static_cast<double>(random.range(-kSwayX, kSwayX));
        const double dy = static_cast<double>(random.range(-kSwayY, kSwayY));
        moveStage(scope, state.x0 + dx, state.y0 + dy, kStepMs);
    });
    state.shakeTimer = timer;
    scope.after(kShakeMs, [&scope, &state, timer] {
        scope.cancel(timer);
        if (state.shakeTimer.lock() == timer) state.shakeTimer.reset();
        const double x0 = state.x0, y0 = state.y0;
        // The last sway step takes 40 ms, so a wait of 50 ms lets it finish before the settling
        // tween begins.
        scope.after(kSettleDelayMs, [&scope, x0, y0] { moveStage(scope, x0, y0, kSettleMs); });
    });
}

}  // namespace quillow
