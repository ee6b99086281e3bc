#pragma once
#include <string>

#include "app/context.h"
#include "engine/input/input.h"
#include "scenes/app_scene.h"

namespace quillow {

// Registers every scene the game has with the scene manager.
void registerScenes(AppContext& ctx);
bool isSceneRegistered(const std::string& name);

// The Android back key. Returns whether the key was handled (the platform's own back action,
// leaving the app, runs when it was not).
bool onKeyEvent(AppContext& ctx, const engine::KeyEvent& e);

}  // namespace quillow
