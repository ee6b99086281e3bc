#pragma once
#include "app/context.h"
#include "game/game_state.h"

namespace quillow {

// The celebration of a passed challenge, over the red wipe: the challenge just completed, the
// reward bar moving on (and the boost level it unlocked), then the route to the results screen.
// The group lives in `g.end.successGroup`, the bar in `g.end.rewardBar`, the level text in `g.end.levelText`.
void renderObjectiveSuccess(AppContext& ctx, GameState& g);

// The challenge the overlay names: the one judged at this game's end.
std::optional<ChallengeText> completedChallenge(const GameState& g);

}  // namespace quillow
