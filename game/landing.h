#pragma once
#include "game/blocks.h"
#include "game/boost.h"
#include "game/line.h"
#include "game/play_field.h"

namespace quillow {

struct GameServices;

constexpr double kLandingSpeed = 4;  // content units per second: slower than this counts as at rest

// The bar a block can land on: the line in the standard mode; in the colour mode the first bar,
// left to right, of the block's own colour (null if none is).
const Bar* targetBar(const PlayField& field, const LineState& line, const Block& b);

// Whether the two objects' screen bounds overlap, edges included; false when either is absent.
bool hasCollided(const engine::DisplayObject* obj1, const engine::DisplayObject* obj2);

// The colour the line shows now: colour 4 of the palette until a boost level is complete, then
// the colour of the last completed level.
Rgb lineColour(const PlayField& field, const BoostMeter& meter);

// The landing check, every 110 ms: feedback for blocks crossing their bar (`currentLine`), and
// landings of blocks that rest on it (overlapping, slower than 4 units per second, no finger
// touching). Overlapping a bar of another colour counts for nothing.
void checkWin(GameServices& ctx, const PlayField& field, LineState& line, BoostMeter& boost, Blocks& blocks);

// The landing effects for one block: trail off, boost step, outline flash, sound, and the block
// moved onto the line and shrunk away while it keeps rising.
void winTransitions(GameServices& ctx, const PlayField& field, const LineState& line, BoostMeter& boost, Blocks& blocks,
                    Block& b);

// Moves the line (all its bars as one), the boost bar and the cap to `xPosLine`; prepares the next
// jump when it ends.
void lineJump(GameServices& ctx, const PlayField& field, LineState& line, const BoostMeter& meter);

}  // namespace quillow
