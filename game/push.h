#pragma once
#include "game/game_state.h"

namespace quillow {

struct GameServices;

// The extra sideways force a block gets when a finger lets go of it: grows with the distance `d`
// it moved since it spawned, and is reduced when it started close to the line (`L` from the
// line's present x to its spawn x).
double pushForce(double d, double L);

// The collision listener: fingers touching blocks mark them pushed; when a contact ends the block
// gets its push force, and a block caught between both fingers above the left one gets a nudge.
void onCollision(GameServices& ctx, GameState& g, const engine::CollisionEvent& event);

// The stuck-block rule, every 800 ms: a pushed block standing at exactly the x it had when the
// rule first saw it pushed ends the game with a score of 0.
void exploitOne(Blocks& blocks, const std::function<void()>& onLose);

// The block record of a display object, or null.
BlockRef blockOf(const Blocks& blocks, const engine::DisplayObject* obj);

}  // namespace quillow
