#pragma once
#include "engine/engine.h"

namespace quillow {

// Shakes the whole stage for 400 ms, then settles it back where it was. A call while a shake is
// running does nothing.
void makeItShake(engine::Engine& eng);

// Whether a shake is running (its timer is set).
bool isShaking();

}  // namespace quillow
