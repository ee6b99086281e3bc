#pragma once
#include <functional>
#include <memory>
#include <vector>

#include "engine/audio/audio.h"
#include "engine/display/display.h"
#include "engine/display/progress_bar.h"
#include "game/blocks.h"
#include "game/boost.h"
#include "game/colour_marks.h"
#include "game/fingers.h"
#include "game/game_end.h"
#include "game/line.h"
#include "game/lives.h"
#include "game/mode_rules.h"
#include "game/play_field.h"
#include "game/scene_timers.h"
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

    Blocks blocks;       // the blocks in play, their trails and outlines, the score
    SceneTimers timers;  // the game's repeating ticks
    FingerTweens fingers;
    ColourMarks marks;  // the colour mode's marks (game/colour_marks)
    GameEndState end;   // the game end and the success overlay
    ShakeState shake;   // the stage shake of this scene's misses and loss (game/shake)

    std::shared_ptr<engine::Text> paletteText;  // the palette's name, shown at the start

    // A block reached the top edge without landing.
    std::function<void(Block&)> onMiss;
    // The game is lost (the stuck-block rule); the scene ends the game.
    std::function<void()> onLose;
};

}  // namespace quillow
