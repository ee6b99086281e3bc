#pragma once
#include "scenes/game_scene.h"

namespace quillow {

// The standard game mode: one line, two block colours, the boost meter and the challenges.
class GameSingleScene : public GameScene {
public:
    explicit GameSingleScene(AppContext& context) : GameScene(context, standardModeRules()) {}
};

}  // namespace quillow
