#include "game/scene_sounds.h"

#include "engine/engine.h"
#include "game/services.h"

namespace quillow {

void loadSceneSounds(GameServices& ctx, LivesState& lives, engine::SoundRef& swish) {
    auto& audio = ctx.engine.audio;
    lives.smashSound01 = audio.loadStream("splat02.mp3");
    lives.smashSound02 = audio.loadStream("splat01.mp3");
    swish = audio.loadStream("swish.wav");
    ctx.swishSound = swish;
}

void releaseSceneSounds(GameServices& ctx, LivesState& lives, engine::SoundRef& swish) {
    auto& audio = ctx.engine.audio;
    for (const auto* s : {&lives.smashSound01, &lives.smashSound02, &ctx.pointSound01, &swish, &ctx.dingSound,
                          &ctx.dingSound2, &ctx.touchSound})
        if (*s) audio.stopSound(*s);
    // The next game scene may already have put its own swish in the context.
    if (ctx.swishSound == swish) ctx.swishSound.reset();
    for (auto* s : {&lives.smashSound01, &lives.smashSound02, &swish}) {
        if (*s) audio.release(*s);
        s->reset();
    }
}

void playSmash(GameServices& ctx, LivesState& lives) {
    ctx.playSound(lives.alternateSmash % 2 == 0 ? lives.smashSound01 : lives.smashSound02);
    ++lives.alternateSmash;
}

}  // namespace quillow
