#pragma once
#include "game/blocks.h"
#include "game/play_field.h"

namespace quillow {

struct GameServices;

// The colour-blind aid of the colour mode. Many palettes are hard to tell apart without full colour
// vision (three greens, two pinks), so each bar gets a shape of its own (bar 1 a dot, bar 2 a
// stripe, bar 3 a cross), drawn along the bar and on every block of its colour; matching then does
// not depend on colour alone. Off by default; nothing is drawn or run while it is off.

// Whether the marks are on in this game, and the bars' marks while they are.
struct ColourMarks {
    bool on = false;
    engine::GroupRef barMarkGroup;
};

struct GameState;

// The mark shape of bar `index` (0 to 2): "dot", "stripe" or "cross".
const char* markShape(int index);

// Switches the marks on or off for this game: bars and blocks get their marks, or lose them.
void setColourMarks(GameState& g, bool on);

// A new block gets the mark of its bar (when the marks are on and a bar has its colour).
void markBlock(const PlayField& field, const LineState& line, const ColourMarks& marks, Block& b);

// Once a frame, after physics: every mark follows its block (position, scale, turn, visibility)
// and the bars' marks follow the bars.
void updateColourMarks(GameState& g);

}  // namespace quillow
