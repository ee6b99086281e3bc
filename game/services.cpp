/*
 * Implements the shared services' common parts: tracing lost games, saving the profile box,
 * playing sounds and choosing fonts by platform.
 */
#include "game/services.h"

#include "engine/engine.h"
#include "engine/storage/box_store.h"

namespace quillow {

GameServices::GameServices(engine::Engine& eng) : engine(eng), scope(eng) {
    // The listener may hold `this`: the struct cannot be copied, and the signal is its own member.
    gameEnded.add([this](const GameEnded& e) { engine.trace.emit("lose", {{"score", e.score}}); });
}

GameServices::~GameServices() = default;

bool GameServices::saveBox() {
    const bool ok = store ? store->save(box) : false;
    engine.trace.emit("save", {{"ok", ok}});
    // Without a store the save returns false, but the player is not told.
    if (!ok && store) noticeSavingTrouble(!store->unreadable().empty());
    return ok;
}

void GameServices::playSound(const engine::SoundRef& s, engine::PlayOptions opts) {
    if (s) engine.audio.play(s, std::move(opts));
}

void GameServices::setFonts() {
    customFont = engine.config.platform.isDesktop() ? "Lemon/Milk" : "LemonMilk";
    customTutorialFont = "GoodDog";
    customThemeFont = engine.config.platform.isIOS() ? "LisbonScript-Regular" : "Lisbon-Script";
}

}  // namespace quillow
