#pragma once
#include <memory>

#include "app/context.h"
#include "scenes/game_scene.h"

// The game scene `name` built from now on by `rules` (which must outlive the scene), the way the
// replay puts in a scene of its own: a test changes a rule of the mode, such as spawning, instead
// of reaching into a running game.
inline void buildGameByRules(quillow::AppContext& ctx, const char* name, const quillow::ModeRules& rules) {
    ctx.engine.composer.registerScene(name, [&ctx, name, &rules] {
        auto scene = std::make_unique<quillow::GameScene>(ctx, rules);
        scene->sceneName = name;
        return scene;
    });
}
