#pragma once
#include "app/context.h"
#include "game/game_state.h"

namespace quillow {

// The boost meter: a bar that climbs the line a quarter of the screen per landing. Four landings
// complete a level, and each completed level makes every landing worth one point more, up to the
// number of levels the player has unlocked (`boostLevelAvailable` in the profile).

// The level-complete text ("+ 1" until the first level completes), hidden, beneath the start
// overlay. Built with the play field.
void buildBoostText(AppContext& ctx, GameState& g);

// One step of the meter, taken by every landing.
void boostStep(AppContext& ctx, GameState& g);

// Fill of a level below the last allowed one: the completed bar recolours the line and starts over
// empty in the next level's colour.
void boostNextLevel(AppContext& ctx, GameState& g);
// Fill of the last allowed level: once full, the bar stays and covers the line.
void boostLastLevel(AppContext& ctx, GameState& g);
// Grows cap and bar to the current progress; a completed level recolours and empties them.
void boostIt(AppContext& ctx, GameState& g);
// "+ n" flies in, wobbles and leaves again, with the boost sound.
void boostSoundText(AppContext& ctx, GameState& g);

}  // namespace quillow
