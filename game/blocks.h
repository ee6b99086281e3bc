#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/display/display.h"
#include "engine/particles/emitter.h"
#include "game/colour.h"
#include "game/line.h"
#include "game/play_field.h"

namespace quillow {

struct GameServices;

// One block on the field. Its position lives on `obj` (anchored at its top centre, so y is the
// top edge); the rest is the block's own bookkeeping.
struct Block {
    std::shared_ptr<engine::Image> obj;
    double initialX = 0;
    bool win = false;
    bool lost = false;
    bool touchesLine = false;
    double speed = 5;
    bool isPushed = false, isPushedLeft = false, isPushedRight = false;
    bool playedSound = false;
    int rColour = 0, gColour = 0, bColour = 0;
    engine::EmitterRef vent;
    std::optional<double> oldPositionX;
    bool checkedCompleted = false;  // tutorial blocks only
    engine::GroupRef mark;          // its colour mark, while the colour marks are on
};
using BlockRef = std::shared_ptr<Block>;

// The blocks in play and what they leave: their trails, the landing outlines still animating, the
// score their landings made (and its texts) and the spawn tick's rest flag.
struct Blocks {
    std::vector<BlockRef> onField;
    std::vector<engine::EmitterRef> trails;   // the running trails, oldest first
    std::vector<engine::ObjectRef> outlines;  // landing outlines still animating
    int score = 0;
    std::shared_ptr<engine::Text> scoreLabel, scoreText;
    bool blocksRested = false;
};

// Block image and trail constants.
constexpr double kBlockWidth = 102, kBlockHeight = 117;
constexpr double kBlockHalfWidth = 51;
constexpr double kPushedClimb = 0.2;  // units per rise tick while a finger touches the block
constexpr double kTrailOffsetY = 150;
// The particle image of trails and explosions, trail.png, at its 1x size.
constexpr double kTrailImageSize = 100;
// A trail's streaks drift down slowly (content units per ms) within this arc around straight down.
constexpr double kTrailDriftSpeed = 0.05, kTrailSpreadDeg = 20;
// An explosion's sparks fly out in every direction and fall (units per ms, and per ms squared).
constexpr double kExplosionSpeed = 0.3, kExplosionGravity = 0.0004, kExplosionLifeMs = 700;

struct GameState;

// The spawn tick: applies the rest rule, picks the side and creates one block with its body and
// trail. Returns the new block, or null when the tick rests.
BlockRef addBricks(GameServices& ctx, GameState& g);

// Whether this spawn tick rests (and updates `blocksRested`).
bool restRuleSkips(const LineState& line, Blocks& blocks);
// The side of the next block: "left" or "right" (draws at random when the side is free).
std::string chooseSide(GameServices& ctx, const LineState& line);

// Creates a block at (x, height) in the given colour and speed, with its body, depth and trail.
BlockRef createBlock(GameServices& ctx, GameState& g, double x, const Rgb& colour, double speed, double damping);

// The rise tick: every live block climbs; a block whose bottom edge has left the top of the
// screen is either a miss (not landed) or removed (landed).
void moveBricks(GameServices& ctx, Blocks& blocks, const std::function<void(Block&)>& onMiss);

// A block's trail: follows it, one particle every 30 ms, in the block's colour.
engine::EmitterRef makeTrail(GameServices& ctx, const PlayField& field, const Block& b);
// Stops and destroys the oldest running trail (a block landed or was missed).
void stopOldestTrail(Blocks& blocks);

// Takes a block off the field and out of `onField`.
void removeBlock(Blocks& blocks, const Block& b);

}  // namespace quillow
