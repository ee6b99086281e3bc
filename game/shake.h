#pragma once
#include <memory>

#include "engine/core/timers.h"
#include "engine/scene/scope.h"

namespace quillow {

// One game scene's shake: its running timer (unset when none runs; held weakly, so a scope that
// has ended takes the timer with it and so ends its shake) and the stage's rest position, taken
// when a shake starts. Each game scene keeps its own.
struct ShakeState {
    std::weak_ptr<engine::Timer> shakeTimer;
    double x0 = 0, y0 = 0;
};

// Shakes the whole stage for `kShakeMs` (shake.cpp), then settles it back where it was. A call while this state's
// shake is running does nothing.
// The shake's timers and tweens belong to `scope`.
void makeItShake(engine::Scope& scope, ShakeState& state);

// Whether the state's shake is running (its timer is set).
bool isShaking(const ShakeState& state);

}  // namespace quillow
