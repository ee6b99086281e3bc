#pragma once
#include "app/context.h"
#include "game/game_state.h"

namespace quillow {

// Sets the physics world for a game scene: gravity (0, 200), 20 velocity and 16 position iterations.
void startGameWorld(engine::Engine& eng);

// Builds the play field into `g.sceneGroup` in its drawing order: background, line, boost bar
// and cap, (blocks go here), fingers at rest, lives row, score texts, start overlay.
void buildPlayField(AppContext& ctx, GameState& g);

// Fills the lives row with one full icon per life, from the rightmost slot.
void fillLivesRow(GameState& g);

// Cancels the scene's timers, destroys the trails and removes the blocks.
void clearPlayField(AppContext& ctx, GameState& g);

}  // namespace quillow
