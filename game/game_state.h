#pragma once
#include <functional>
#include <memory>
#include <vector>

#include "engine/display/progress_bar.h"
#include "engine/engine.h"
#include "game/boost.h"
#include "game/bricks.h"
#include "game/line.h"
#include "game/lives.h"
#include "game/mode_rules.h"
#include "game/play_field.h"
#include "game/shake.h"
#include "game/start_overlay.h"
#include "game/tutorial.h"
#include "progress/objectives.h"

namespace quillow {

// The state of one game scene, built afresh with the scene. Each part belongs to its module and
// is declared in its header (lives in game/lives.h, ...); a module's functions take the part they
// change and read the rest through what they are given. The scene composes the parts here with
// what it keeps itself: the blocks, the score and its timers.
struct GameState {
    PlayField field;  // read by every module, set once when the scene is made
    LineState line;
    LivesState lives;
    TutorialState tutorial;
    BoostMeter boost;
    StartOverlayState overlay;

    std::shared_ptr<engine::Text> scoreLabel, scoreText;
    std::shared_ptr<engine::Text> paletteText;  // the palette's name, shown at the start
    // The colour marks (game/colour_marks), while they are on: the bars' marks above the bars.
    bool colourMarks = false;
    engine::GroupRef barMarkGroup;

    std::vector<BrickRef> brickTable;
    std::vector<engine::EmitterRef> ventTableAlive;
    std::vector<engine::ObjectRef> outLineTable;  // landing outlines still animating
    int score = 0;
    bool bricks_rested = false;
    bool obj_done = false, objective_pos_incremented = false;

    // The game end (game/game_end, game/success_overlay).
    engine::SoundRef swishSound;
    JudgeResult judged;             // the challenge judged at the game end
    engine::GroupRef successGroup;  // the challenge success overlay, while shown
    engine::ProgressBarRef rewardBar;
    std::shared_ptr<engine::Text> levelText;

    // Repeating timers of the scene.
    engine::TimerRef addBricksTimer, moveBricksTimer, checkWinTimer, exploitOneTimer;
    engine::TimerRef addBricksTutTimer, moveBricksTutTimer;

    // A block reached the top edge without landing.
    std::function<void(Brick&)> onMiss;
    ShakeState shake;  // the stage shake of this scene's misses and loss (game/shake)
    // Fingers: each one's running tween, so a new touch can cancel it.
    engine::TweenRef leftFingerTrans, rightFingerTrans;
    // The game is lost (the stuck-block rule); the scene ends the game.
    std::function<void()> onLose;
};

}  // namespace quillow
