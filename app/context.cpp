/*
 * Carries out what scenes share through the context: saving the profile box, choosing font names,
 * playing loaded sounds and changing scene behind a fade. The scene change is only described here,
 * as a callback that coverChangeUncover receives with the timings.
 */
#include "app/context.h"

#include "app/config.h"
#include "app/fade.h"
#include "app/modes.h"
#include "app/profile.h"

namespace quillow {

bool AppContext::saveBox() {
    // Without a store the save counts as failed, and it is traced all the same.
    const bool ok = store ? store->save(box) : false;
    engine.trace.emit("save", {{"ok", ok}});
    return ok;
}

std::string AppContext::currentGameMode() const { return profile().value(keys::currentGameMode); }

bool AppContext::isSmallerDevice() const { return quillow::isSmallerDevice(engine.config.platform); }

void AppContext::setFonts() {
    customFont = engine.config.platform.isDesktop() ? "Lemon/Milk" : "LemonMilk";
    customTutorialFont = "GoodDog";
    customThemeFont = engine.config.platform.isIOS() ? "LisbonScript-Regular" : "Lisbon-Script";
}

void AppContext::playSound(const engine::SoundRef& s, engine::PlayOptions opts) {
    if (s) engine.audio.play(s, std::move(opts));
}

void AppContext::screenFade(const std::string& screen) {
    CoverFade fade;
    fade.colour = {254, 253, 248};
    fade.coverMs = 200;
    fade.uncoverMs = 200;
    fade.skipWhileCovered = true;  // a fade is already under way
    // `from` is read when the fade is requested, so it names the calling scene however late the
    // change runs.
    fade.change = [this, screen, from = engine.composer.currentSceneName()] {
        engine::GotoOptions opts;
        opts.time = 400;
        opts.params.from_screen = from;
        engine.composer.gotoScene(screen, opts);
    };
    coverChangeUncover(*this, std::move(fade));
}

}  // namespace quillow
