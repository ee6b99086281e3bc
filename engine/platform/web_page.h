#pragma once

namespace engine {

// The page's "turn your phone" cover: under it no turns are taken (engine/platform/turn_loop.h),
// as the game's own loop stands under it.
void setTurnsCovered(bool covered);

}  // namespace engine
