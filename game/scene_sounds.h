#pragma once
#include "game/game_state.h"

namespace quillow {

struct GameServices;

// A game scene's own sounds: the two smash sounds and the swish, streamed. The swish is reached
// through the context (`swishSound`) by whoever plays it while this scene is the game.
void loadSceneSounds(GameServices& ctx, LivesState& lives, engine::SoundRef& swish);

// When the scene has been hidden: stops the smash, landing, swish, ding and touch sounds that
// still play and releases the scene's own sounds.
void releaseSceneSounds(GameServices& ctx, LivesState& lives, engine::SoundRef& swish);

// Plays the next smash sound: "splat02.mp3" on an even count, "splat01.mp3" on an odd one.
void playSmash(GameServices& ctx, LivesState& lives);

}  // namespace quillow
