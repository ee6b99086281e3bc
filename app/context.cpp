#include "app/context.h"

#include "app/config.h"
#include "app/fade.h"
#include "app/modes.h"
#include "app/playlist.h"
#include "app/profile.h"

namespace quillow {

std::string AppContext::currentGameMode() const { return profile().value(keys::currentGameMode); }

bool AppContext::isSmallerDevice() const { return quillow::isSmallerDevice(engine.config.platform); }

bool AppContext::musicSetting() const {
    if (playlist) return playlist->musicSetting();
    return profile().value(keys::isMusicPlaying);
}

void AppContext::switchMusic(bool on) {
    if (playlist) {
        on ? playlist->musicOn() : playlist->musicOff();
    } else {
        profile().set(keys::isMusicPlaying, on);
        saveBox();
    }
}

void AppContext::screenFade(const std::string& screen) {
    CoverFade fade;
    fade.colour = {254, 253, 248};
    fade.coverMs = 200;
    fade.uncoverMs = 200;
    fade.skipWhileCovered = true;  // a fade is already under way
    fade.change = [this, screen, from = engine.composer.currentSceneName()] {
        engine::GotoOptions opts;
        opts.time = 400;
        opts.params.from_screen = from;
        engine.composer.gotoScene(screen, opts);
    };
    quillow::coverChangeUncover(*this, std::move(fade));
}

void AppContext::coverChangeUncover(CoverFade fade) { quillow::coverChangeUncover(*this, std::move(fade)); }

}  // namespace quillow
