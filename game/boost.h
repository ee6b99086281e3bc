#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/context.h"
#include "game/play_field.h"

namespace quillow {

// The boost meter (game/boost, game/boost_collapse); absent in the colour mode.
struct BoostMeter {
    std::shared_ptr<engine::Rect> boostLine;
    std::shared_ptr<engine::Image> boostCap;
    std::shared_ptr<engine::Text> boostText;  // the level text
    int scoreValue = 1;                       // points per landing
    double boostProgress = 0;
    int boostLevelCurrent = 1;
    int boostSegments = 4;
    bool changePointText = false;
    std::optional<bool> twoBoostLevels;
    std::vector<engine::TweenRef> collapseTweens;   // a boost fill cancels these
    std::vector<engine::TweenRef> boostFillTweens;  // the running fill tweens of cap and bar
    // One step of the meter, taken by every landing (null while the meter does nothing).
    std::function<void()> boostStep;
};

struct GameState;

// The boost meter: a bar that climbs the line a quarter of the screen per landing. Four landings
// complete a level, and each completed level makes every landing worth one point more, up to the
// number of levels the player has unlocked (`boostLevelAvailable` in the profile).

// The level-complete text ("+ 1" until the first level completes), hidden, beneath the start
// overlay. Built with the play field.
void buildBoostText(AppContext& ctx, GameState& g);

// One step of the meter, taken by every landing.
void boostStep(AppContext& ctx, GameState& g);

// Fill of a level below the last allowed one: the completed bar recolours the line and starts over
// empty in the next level's colour.
void boostNextLevel(AppContext& ctx, GameState& g);
// Fill of the last allowed level: once full, the bar stays and covers the line.
void boostLastLevel(AppContext& ctx, GameState& g);
// Grows cap and bar to the current progress; a completed level recolours and empties them.
void boostIt(AppContext& ctx, GameState& g);
// "+ n" flies in, wobbles and leaves again, with the boost sound.
void boostSoundText(AppContext& ctx, GameState& g);

}  // namespace quillow
