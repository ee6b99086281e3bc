#pragma once
#include "engine/engine.h"

namespace engine::test {

// An engine with no window, nothing drawn, on a fixed virtual clock.
inline EngineConfig headlessConfig() {
    EngineConfig c;
    c.headless = true;
    c.render = false;
    c.wallStartSeconds = 1'700'000'000;
    return c;
}

}  // namespace engine::test
