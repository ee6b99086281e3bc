#pragma once
#include "app/context.h"
#include "game/game_state.h"

namespace quillow {

// Prepares the next line jump: raises `movingScore` by 8 and picks the target x and direction,
// kept inside the screen and balanced towards the middle.
void setNextLinePos(AppContext& ctx, const PlayField& field, LineState& line);

// At the start tap: the line (every bar) becomes opaque and, 800 ms later, slides down to the
// bottom edge over 200 ms.
void revealLine(GameState& g);

}  // namespace quillow
