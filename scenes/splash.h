#pragma once
#include <string>
#include <vector>

#include "scenes/app_scene.h"

namespace quillow {

// The launch picture of an iPhone or iPad by its pixel size (either order); sizes we ship no
// picture for get the iPhone 6 one, stretched to the screen.
std::string launchPictureFor(int pixelsA, int pixelsB);

// The phones' first screen: the launch picture (iOS) or the logo and music credits, the first
// start of the music, and a white fade over to the selected game mode.
class SplashScene : public AppScene {
public:
    static constexpr double kIOSDisplayMs = 2500, kOtherDisplayMs = 3000;
    static constexpr double kMusicDelayMs = 1000, kFadeInMs = 400, kFadeOutMs = 350;

    using AppScene::AppScene;
    void create(const engine::SceneParams& params) override;

protected:
    void onShow(engine::ScenePhase phase, const engine::SceneParams& params) override;

private:
    void fadeOver();
};

}  // namespace quillow
