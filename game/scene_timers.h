#pragma once
#include <array>

#include "engine/core/timers.h"

namespace quillow {

// The repeating timers of a running game: the spawn, rise, landing check and stuck-block ticks, and
// the tutorial's own spawn and rise. They run on the scene's scope, which ends them with the scene;
// they are kept here so that a lost game, the tutorial's end and the scene's hiding can stop them.
struct SceneTimers {
    engine::TimerRef addBricksTimer, moveBricksTimer, checkWinTimer, exploitOneTimer;
    engine::TimerRef addBricksTutTimer, moveBricksTutTimer;

    std::array<engine::TimerRef*, 6> all() {
        return {&addBricksTimer,     &moveBricksTimer, &addBricksTutTimer,
                &moveBricksTutTimer, &checkWinTimer,   &exploitOneTimer};
    }
};

}  // namespace quillow
