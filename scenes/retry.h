#pragma once
#include "app/scene_flow.h"

namespace quillow {

// The results screen, for now a plain page: the last score and a tap to play again.
class RetryScene : public AppScene {
public:
    explicit RetryScene(AppContext& ctx) : AppScene(ctx) {}
    void create(const engine::SceneParams& params) override;

protected:
    void onShow(engine::ScenePhase phase, const engine::SceneParams& params) override;
};

}  // namespace quillow
