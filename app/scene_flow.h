#pragma once
#include <map>
#include <string>
#include <vector>

#include "app/context.h"
#include "engine/input/input.h"
#include "engine/scene/composer.h"

namespace quillow {

// Every scene of the game: traces its showing and discards the scenes it replaces.
class AppScene : public engine::Scene {
public:
    explicit AppScene(AppContext& context) : ctx(context) {}
    void show(engine::ScenePhase phase, const engine::SceneParams& params) final;
    void hide(engine::ScenePhase phase) final;

protected:
    virtual void onShow(engine::ScenePhase, const engine::SceneParams&) {}
    virtual void onHide(engine::ScenePhase) {}
    AppContext& ctx;
};

// Scenes a shown scene discards, so their next showing builds them afresh.
std::vector<std::string> scenesDiscardedBy(const std::string& shown, const std::string& selectedMode);

// Registers every scene the game has with the scene manager.
void registerScenes(AppContext& ctx);
bool isSceneRegistered(const std::string& name);

// The Android back key. Returns whether the key was handled (the platform's own back action,
// leaving the app, runs when it was not).
bool onKeyEvent(AppContext& ctx, const engine::KeyEvent& e);

}  // namespace quillow
