#pragma once
#include "app/context.h"
#include "game/game_state.h"

namespace quillow {

// The outer edges of the line: the left edge of the first bar and the right edge of the last.
double lineLeftEdge(const GameState& g);
double lineRightEdge(const GameState& g);

// The spawn tick: applies the rest rule, picks the side and creates one block with its body and
// trail. Returns the new block, or null when the tick rests.
BrickRef addBricks(AppContext& ctx, GameState& g);

// Whether this spawn tick rests (and updates `bricks_rested`).
bool restRuleSkips(GameState& g);
// The side of the next block: "left" or "right" (draws at random when the side is free).
std::string chooseSide(AppContext& ctx, const GameState& g);

// Creates a block at (x, _h) in the given colour and speed, with its body, depth and trail.
BrickRef createBrick(AppContext& ctx, GameState& g, double x, const Rgb& colour, double speed, double damping);

// The rise tick: every live block climbs; a block whose bottom edge has left the top of the
// screen is either a miss (not landed) or removed (landed).
void moveBricks(AppContext& ctx, GameState& g);

// A block's trail: follows it, one particle every 30 ms, in the block's colour.
engine::EmitterRef makeTrail(AppContext& ctx, GameState& g, const Brick& b);
// Stops and destroys the oldest running trail (a block landed or was missed).
void stopOldestTrail(GameState& g);

// Takes a block off the field and out of `brickTable`.
void removeBrick(GameState& g, const Brick& b);

}  // namespace quillow
