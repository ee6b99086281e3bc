/*
 * Runs the common part of every scene's show and hide: once a scene is fully on screen, the scenes
 * it replaces are removed, and only then does its own onShow run.
 */
#include "scenes/app_scene.h"

#include "app/modes.h"

namespace quillow {

namespace {

const std::vector<std::string> kAllButGameScene = {kSceneRetry, kSceneChallengesMulti, kSceneChallenges, kSceneSplash};

}  // namespace

std::vector<std::string> scenesDiscardedBy(const std::string& shown, const std::string& selectedMode) {
    if (const GameMode* mode = findGameMode(shown)) {
        std::vector<std::string> out = {mode->otherMode};
        out.insert(out.end(), kAllButGameScene.begin(), kAllButGameScene.end());
        return out;
    }
    // These screens drop just the selected mode's game; a scene matched by neither case discards
    // nothing.
    if (shown == kSceneRetry || isChallengesScene(shown)) return {selectedMode};
    return {};
}

void AppScene::show(engine::ScenePhase phase, const engine::SceneParams& params) {
    if (phase == engine::ScenePhase::Did) {
        for (const auto& s : scenesDiscardedBy(sceneName, ctx.currentGameMode()))
            if (s != sceneName) ctx.engine.composer.removeScene(s);
    }
    onShow(phase, params);
}

void AppScene::hide(engine::ScenePhase phase) { onHide(phase); }

}  // namespace quillow
