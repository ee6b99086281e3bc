#pragma once
#include "scenes/game_scene.h"

namespace quillow {

// The colour mode: three coloured bars from one of the named palettes, and a block scores only on
// the bar of its own colour. The same play field as the standard mode, run with this mode's rules.
class GameMultiScene : public GameScene {
public:
    explicit GameMultiScene(AppContext& context) : GameScene(context, colourModeRules()) {}
};

}  // namespace quillow
