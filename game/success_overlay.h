#pragma once
#include "game/game_end.h"

namespace quillow {

struct GameServices;

// The celebration of a passed challenge, over the red wipe: the challenge just completed, the
// reward bar moving on (and the boost level it unlocked), then the route to the results screen.
// The group lives in `end.successGroup`, the bar in `end.rewardBar`, the level text in `end.levelText`.
void renderObjectiveSuccess(GameServices& ctx, const PlayField& field, GameEndState& end);

// The challenge the overlay names: the one judged at this game's end.
std::optional<ChallengeText> completedChallenge(const GameEndState& end);

}  // namespace quillow
