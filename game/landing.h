#pragma once
#include "app/context.h"
#include "game/game_state.h"

namespace quillow {

constexpr double kLandingSpeed = 4;  // content units per second: slower than this counts as at rest

// Whether the two objects' screen bounds overlap, edges included; false when either is absent.
bool hasCollided(const engine::DisplayObject* obj1, const engine::DisplayObject* obj2);

// The colour the line shows now: colour 4 of the palette until a boost level is complete, then
// the colour of the last completed level.
Rgb lineColour(const GameState& g);

// The landing check, every 110 ms: colour feedback for blocks crossing the line, and landings of
// blocks that rest on it (overlapping, slower than 4 units per second, no finger touching).
void checkWin(AppContext& ctx, GameState& g);

// The landing effects for one block: trail off, boost step, outline flash, sound, and the block
// moved onto the line and shrunk away while it keeps rising.
void winTransitions(AppContext& ctx, GameState& g, Brick& b);

// Moves the line, the boost bar and the cap to `xPosLine`; prepares the next jump when it ends.
void lineJump(AppContext& ctx, GameState& g);

}  // namespace quillow
