/*
 * Streams a game scene's own sounds through its scope, ties the shared ones to the scene's end,
 * and alternates the two smash sounds.
 */
#include "game/scene_sounds.h"

#include "engine/engine.h"
#include "game/services.h"

namespace quillow {

void loadSceneSounds(GameServices& ctx, PlayField& field, LivesState& lives) {
    auto& scope = *field.scope;
    lives.smashSound01 = scope.loadStream("splat02.mp3");
    lives.smashSound02 = scope.loadStream("splat01.mp3");
    field.swishSound = scope.loadStream("swish.wav");
    for (const auto& s : {ctx.pointSound01, ctx.dingSound, ctx.dingSound2, ctx.touchSound}) scope.silenceAtEnd(s);
}

void playSmash(GameServices& ctx, LivesState& lives) {
    ctx.playSound(lives.alternateSmash % 2 == 0 ? lives.smashSound01 : lives.smashSound02);
    // Counts up even when no sound was loaded, since playSound skips a null one.
    ++lives.alternateSmash;
}

}  // namespace quillow
