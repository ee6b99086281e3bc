#pragma once
#include <memory>
#include <vector>

#include "engine/audio/audio.h"
#include "game/blocks.h"
#include "game/play_field.h"
#include "progress/objectives.h"

namespace quillow {

struct GameServices;

// Lives and losing: the lives row, the clones of lost blocks and their explosions, and whether the
// game is lost.
struct LivesState {
    engine::GroupRef lifeIconGroup;
    std::vector<std::shared_ptr<engine::Image>> lifeSlots;
    std::vector<engine::ObjectRef> lifeIcons;  // the full icons, rightmost first
    int livesNum = 4;
    bool lostFirstLife = false;
    ScoreBeforeLose scoreBeforeLose;  // the score at the first and second life lost
    bool lost = false;
    std::vector<engine::ObjectRef> lostClones;
    std::vector<engine::EmitterRef> explosions;
    int alternateSmash = 2;  // even plays "splat02.mp3", odd "splat01.mp3"
    engine::SoundRef smashSound01, smashSound02;
};

struct GameState;

// Lives at the start of a game: `myLives` (4) plus one while an extra life is banked.
int livesAtStart(ProfileView profile);

// A block reached the top without landing, in a normal game: a spare life is lost (and recorded
// for the challenges), or, with none left, the game is over.
void missBlock(GameServices& ctx, GameState& g, Block& lostBlock);

// The effects of one lost life: the boost meter collapses, a smash sounds, the block is replaced
// by a clone kicked upwards with an explosion trail, and the screen shakes. The clone and its
// explosion are cleared `kCloneLifeMs` later (lives.cpp) unless the game is over by then.
void loseLife(GameServices& ctx, GameState& g, Block& lostBlock);

// The game-over sequence: every block still in play explodes, the game's timers stop and the game
// end takes over. Runs once per game.
void onLose(GameServices& ctx, GameState& g);

// The explosion trail that follows a falling block or clone, in its colour.
engine::EmitterRef makeExplosion(GameServices& ctx, const PlayField& field, const engine::ObjectRef& follow,
                                 const Rgb& colour);

// The lives row, hidden until the game starts: five ghost slots from the right edge.
void buildLivesRow(const PlayField& field, LivesState& lives);

// Fills the lives row with one full icon per life, from the rightmost slot.
void fillLivesRow(const PlayField& field, LivesState& lives);

}  // namespace quillow
