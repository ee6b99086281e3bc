#pragma once
#include "game/boost.h"
#include "game/line.h"
#include "game/play_field.h"

namespace quillow {

struct GameServices;

// Empties the boost meter after a miss. A completed level first shows its bar full in the level's
// colour, then drains it; otherwise the bar simply drains. After a lost life the bar ends in boost
// colour 1 again and, when a completed level was being refilled, the next fill waits `kRefilledLevelWaitMs`
// (boost.cpp); at game over (`gameOver`) neither happens. The boost state itself is reset by the caller.
void collapseBoost(const PlayField& field, const LineState& line, BoostMeter& meter, bool gameOver);

// Stops a running collapse of cap and bar (a boost fill starts from where they are).
void cancelBoostCollapse(const PlayField& field, BoostMeter& meter);

}  // namespace quillow
