#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/core/transition.h"
#include "game/line.h"
#include "game/play_field.h"
#include "game/start_overlay.h"

namespace quillow {

struct GameServices;

// The boost meter: its bar and cap, the level text, the level reached and the points per landing.
// Absent in the colour mode.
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

// The boost meter: a bar that climbs the line a quarter of the screen per landing. Four landings
// complete a level, and each completed level makes every landing worth one point more, up to the
// number of levels the player has unlocked (`boostLevelAvailable` in the profile).

// The level-complete text ("+ 1" until the first level completes), hidden, beneath the start
// overlay. Built with the play field.
void buildBoostText(GameServices& ctx, const PlayField& field, const StartOverlayState& overlay, BoostMeter& meter);

// A lost life takes the meter back to level 1, empty, one point per landing (the bar itself is
// emptied by the collapse).
void resetBoost(BoostMeter& meter);

// One step of the meter, taken by every landing.
void boostStep(GameServices& ctx, const PlayField& field, const LineState& line, BoostMeter& meter);

// Fill of a level below the last allowed one: the completed bar recolours the line and starts over
// empty in the next level's colour.
void boostNextLevel(GameServices& ctx, const PlayField& field, const LineState& line, BoostMeter& meter);
// Fill of the last allowed level: once full, the bar stays and covers the line.
void boostLastLevel(GameServices& ctx, const PlayField& field, BoostMeter& meter);
// Grows cap and bar to the current progress; a completed level recolours and empties them.
void boostIt(GameServices& ctx, const PlayField& field, const LineState& line, BoostMeter& meter);
// "+ n" flies in, wobbles and leaves again, with the boost sound.
void boostSoundText(GameServices& ctx, const PlayField& field, BoostMeter& meter);

}  // namespace quillow
