#pragma once
#include <string>
#include <vector>

#include "app/context.h"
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

}  // namespace quillow
