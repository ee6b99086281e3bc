#pragma once
#include <vector>

#include "app/context.h"
#include "game/game_state.h"

namespace quillow {

// Sets the physics world for a game scene: gravity (0, 200), 20 velocity and 16 position iterations.
void startGameWorld(engine::Engine& eng);

// Draws this game's palette from the mode's table (`myColor`) and gives the bar colours, left to
// right: the standard mode's line colour, or the colour mode's three colours.
std::vector<Rgb> choosePalette(AppContext& ctx, GameState& g);

// Builds the play field into `g.sceneGroup` in its drawing order: background, the line (one bar
// per colour given, left to right), boost bar and cap when the mode has a boost meter, (blocks go
// here), fingers at rest, lives row, score texts, start overlay.
void buildPlayField(AppContext& ctx, GameState& g, const std::vector<Rgb>& barColours);

// Fills the lives row with one full icon per life, from the rightmost slot.
void fillLivesRow(LivesState& lives, const PlayField& field);

// Cancels the scene's timers, destroys the trails and removes the blocks.
void clearPlayField(GameState& g);

}  // namespace quillow
