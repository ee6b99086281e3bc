#pragma once
#include <memory>
#include <string>
#include <vector>

#include "game/play_field.h"

namespace quillow {

struct GameServices;

// One bar of the line: its rectangle (its x is its anchor) and its colour, which the matching rule
// compares with a block's colour.
struct Bar {
    std::shared_ptr<engine::Rect> obj;
    int rColour = 0, gColour = 0, bColour = 0;
};

// The line and its jumps: its bars, the bar matched last, and where and when it jumps next.
struct LineState {
    // The bars left to right: one in the standard mode, three in the colour mode. `line` is the
    // last one made (bar 3 in the colour mode, whose x is its left edge); `currentLine` is the bar
    // the landing check matched last.
    std::vector<Bar> bars;
    std::shared_ptr<engine::Rect> line;
    const Bar* currentLine = nullptr;
    int movingScore = 0;         // landing count at which the line jumps next
    int movingScoreCounter = 0;  // landings so far in this scene
    double xPosLine = 0;
    std::string lineDirection;
    int directionCounter = 0;
    double blockLength = 100;
};

struct GameState;

// The outer edges of the line: the left edge of the first bar and the right edge of the last.
double lineLeftEdge(const LineState& line);
double lineRightEdge(const LineState& line);

// Prepares the next line jump: raises `movingScore` by 8 and picks the target x and direction,
// kept inside the screen and balanced towards the middle.
void setNextLinePos(GameServices& ctx, const PlayField& field, LineState& line);

// At the start tap: the line (every bar) becomes opaque and, 800 ms later, slides down to the
// bottom edge over 200 ms.
void revealLine(const PlayField& field, const LineState& line);

}  // namespace quillow
