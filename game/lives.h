#pragma once
#include "app/context.h"
#include "game/game_state.h"

namespace quillow {

// Lives at the start of a game: `myLives` (4) plus one while an extra life is banked.
int livesAtStart(ProfileView profile);

// A block reached the top without landing, in a normal game: a spare life is lost (and recorded
// for the challenges), or, with none left, the game is over.
void missBrick(AppContext& ctx, GameState& g, Brick& brickLost);

// The effects of one lost life: the boost meter collapses, a smash sounds, the block is replaced
// by a clone kicked upwards with an explosion trail, and the screen shakes. The clone and its
// explosion are cleared 1300 ms later unless the game is over by then.
void loseLife(AppContext& ctx, GameState& g, Brick& brickLost);

// The game-over sequence: every block still in play explodes, the game's timers stop and the game
// end takes over. Runs once per game.
void onLose(AppContext& ctx, GameState& g);

// The explosion trail that follows a falling block or clone, in its colour.
engine::EmitterRef makeExplosion(AppContext& ctx, GameState& g, const engine::ObjectRef& follow, const Rgb& colour);

}  // namespace quillow
