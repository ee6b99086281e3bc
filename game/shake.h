#pragma once
#include "engine/engine.h"

namespace quillow {

// Shakes the whole stage for 400 ms, then settles it back where it was. A call while a shake is
// running does nothing.
// The shake's timers and tweens belong to `scope`.
void makeItShake(engine::Scope& scope);

// Whether a shake is running (its timer is set).
bool isShaking();

}  // namespace quillow
