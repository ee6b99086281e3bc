#pragma once
#include "engine/display/progress_bar.h"
#include "game/blocks.h"
#include "game/line.h"
#include "game/lives.h"
#include "game/play_field.h"
#include "game/start_overlay.h"
#include "progress/objectives.h"

namespace quillow {

struct GameServices;

// Red of the results screen and the lighter red of a completed challenge.
inline constexpr Rgb kRetryRed{232, 74, 74};
inline constexpr Rgb kSuccessRed{255, 107, 107};
inline constexpr double kGameEndDelayMs = 1500;

// The game end's own state: the challenge judged, whether it was passed, and the success overlay
// (game/success_overlay) while it shows.
struct GameEndState {
    JudgeResult judged;
    bool objectiveDone = false, objectivePosIncremented = false;
    engine::GroupRef successGroup;
    engine::ProgressBarRef rewardBar;
    std::shared_ptr<engine::Text> levelText;
};

struct GameState;

// The hand-over after the game-over sequence: the game end runs `kGameEndDelayMs` later, so the exploding
// blocks play out first.
void removeListeners(GameServices& ctx, GameState& g);

// The game end: effects stopped, the score stored and added to the running total, the challenge
// judged once the results screen has been seen, and the line widened into a red wipe that leads
// to the success overlay or straight to the results screen. (`goto` itself is a C++ keyword.)
void gotoGameEnd(GameServices& ctx, GameState& g);

// The route to the results screen, 20 ms after the call: an opaque red overlay over everything,
// the change to "retry", and the overlay fading away after a short wait.
void gotoRetry(GameServices& ctx, const PlayField& field, const GameEndState& end);

// The game scene's end, as it starts to hide (or is removed without hiding): the stage back in
// place, the game's timers cancelled, every block with its trail, clone, life icon and overlay
// removed, and the scene's world stopped. The rest ends with the scene's scope: its tweens and
// listeners, its own sounds and the shared ones it silences, the keys that were fingers.
void tearDownGameScene(GameServices& ctx, GameState& g);

}  // namespace quillow
