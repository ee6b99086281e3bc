#pragma once
#include "game/game_state.h"

namespace quillow {

struct GameServices;

// A game scene's own sounds, streamed and owned by its scope: the two smash sounds and the swish
// (`PlayField::swishSound`). The landing, ding and touch sounds the game plays are shared; the
// scope stops them too when the scene ends, so none plays on over the next screen.
void loadSceneSounds(GameServices& ctx, PlayField& field, LivesState& lives);

// Plays the next smash sound: "splat02.mp3" on an even count, "splat01.mp3" on an odd one.
void playSmash(GameServices& ctx, LivesState& lives);

}  // namespace quillow
