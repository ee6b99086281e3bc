#include "app/context.h"

#include "app/config.h"
#include "app/profile.h"

namespace quillow {

bool AppContext::saveBox() {
    const bool ok = store ? store->save(box) : false;
    engine.trace.emit("save", {{"ok", ok}});
    return ok;
}

std::string AppContext::currentGameMode() const {
    auto it = box.find("currentGameMode");
    return it != box.end() && it->is_string() ? it->get<std::string>() : "game-single";
}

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
    if (transitionOverlay) return;  // a fade is already under way
    const double w = engine.contentWidth(), h = engine.contentHeight();
    auto overlay = engine::newRect(engine.stage.overlay.get(), w / 2, h / 2, w, h);
    overlay->setFillColor(254 / 255.0, 253 / 255.0, 248 / 255.0);
    overlay->alpha = 0;
    transitionOverlay = overlay;
    const std::string from = engine.composer.currentSceneName();
    engine::TweenParams in;
    in.alpha = 1;
    in.time = 200;
    in.onComplete = [this, screen, from, weak = std::weak_ptr<engine::DisplayObject>(overlay)] {
        engine::GotoOptions opts;
        opts.time = 400;
        opts.params.from_screen = from;
        engine.composer.gotoScene(screen, opts);
        auto o = weak.lock();
        if (!o) return;
        engine::TweenParams out;
        out.alpha = 0;
        out.time = 200;
        out.onComplete = [this, weak] {
            auto gone = weak.lock();
            if (!gone) return;
            gone->removeSelf();
            if (transitionOverlay == gone) transitionOverlay.reset();
        };
        engine.transition.to(o, out);
    };
    engine.transition.to(overlay, in);
}

}  // namespace quillow
