/*
 * Links scene names to the code that builds the scenes, and answers the Android back key. One
 * table serves both registerScenes, which hands the composer a factory for each name, and
 * isSceneRegistered, so the two cannot disagree.
 */
#include "app/scene_flow.h"

#include <functional>
#include <map>
#include <memory>

#include "app/modes.h"
#include "scenes/challenges.h"
#include "scenes/game_multi.h"
#include "scenes/game_single.h"
#include "scenes/retry.h"
#include "scenes/splash.h"

namespace quillow {

namespace {

using SceneFactory = std::function<std::unique_ptr<engine::Scene>(AppContext&)>;

// The scenes built so far; the rest are added as they are written.
const std::map<std::string, SceneFactory>& sceneTable() {
    // Built on the first call and kept from then on.
    static const std::map<std::string, SceneFactory> table = {
        {kSceneGameSingle, [](AppContext& c) { return std::make_unique<GameSingleScene>(c); }},
        {kSceneGameMulti, [](AppContext& c) { return std::make_unique<GameMultiScene>(c); }},
        {kSceneRetry, [](AppContext& c) { return std::make_unique<RetryScene>(c); }},
        {kSceneSplash, [](AppContext& c) { return std::make_unique<SplashScene>(c); }},
        {kSceneChallenges, [](AppContext& c) { return std::make_unique<ChallengesScene>(c, false); }},
        {kSceneChallengesMulti, [](AppContext& c) { return std::make_unique<ChallengesScene>(c, true); }},
    };
    return table;
}

}  // namespace

void registerScenes(AppContext& ctx) {
    for (const auto& [name, make] : sceneTable()) {
        // The factory keeps a reference to ctx, which must therefore outlive it, but its own
        // copies of make and name.
        ctx.engine.composer.registerScene(name, [&ctx, make = make, name = name] {
            auto scene = make(ctx);
            // Set after construction, so a scene's constructor cannot rely on it.
            scene->sceneName = name;
            return scene;
        });
    }
}

bool isSceneRegistered(const std::string& name) { return sceneTable().count(name) > 0; }

bool onKeyEvent(AppContext& ctx, const engine::KeyEvent& e) {
    // Acting on the release alone makes one press count once; the "down" event is reported as not
    // handled.
    if (e.keyName != "back" || !ctx.engine.config.platform.isAndroid() || e.phase != "up") return false;
    const std::string current = ctx.engine.composer.currentSceneName();
    if (current == kSceneRetry) {
        ctx.screenFade(ctx.currentGameMode());
    } else if (isChallengesScene(current) && ctx.back) {
        ctx.back->goBack();
    }
    // Also reached in scenes where the key does nothing, which keeps the platform from leaving the
    // app there.
    return true;
}

}  // namespace quillow
