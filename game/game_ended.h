#pragma once
#include <cstdint>
#include <string>

#include "engine/core/observers.h"

namespace quillow {

// A game is over: it is lost, with the score it ends with. Its hand-over to the results screen
// follows after the game end's wait (`kGameEndDelayMs`).
struct GameEnded {
    std::string mode;  // the game scene
    int64_t score = 0;
};
using GameEndedSignal = engine::Observers<GameEnded>;

}  // namespace quillow
