#include "game/scene_sounds.h"

namespace quillow {

void loadSceneSounds(AppContext& ctx, GameState& g) {
    auto& audio = ctx.engine.audio;
    g.lives.smashSound01 = audio.loadStream("splat02.mp3");
    g.lives.smashSound02 = audio.loadStream("splat01.mp3");
    g.swishSound = audio.loadStream("swish.wav");
    ctx.swishSound = g.swishSound;
}

void releaseSceneSounds(AppContext& ctx, GameState& g) {
    auto& audio = ctx.engine.audio;
    for (const auto* s : {&g.lives.smashSound01, &g.lives.smashSound02, &ctx.pointSound01, &g.swishSound,
                          &ctx.dingSound, &ctx.dingSound2, &ctx.touchSound})
        if (*s) audio.stopSound(*s);
    // The next game scene may already have put its own swish in the context.
    if (ctx.swishSound == g.swishSound) ctx.swishSound.reset();
    for (auto* s : {&g.lives.smashSound01, &g.lives.smashSound02, &g.swishSound}) {
        if (*s) audio.release(*s);
        s->reset();
    }
}

void playSmash(AppContext& ctx, LivesState& lives) {
    ctx.playSound(lives.alternateSmash % 2 == 0 ? lives.smashSound01 : lives.smashSound02);
    ++lives.alternateSmash;
}

}  // namespace quillow
