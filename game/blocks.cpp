/*
 * Creates the rising blocks, moves them up the field and takes them off it. A spawn tick enters
 * through addBricks, which may rest, otherwise draws position, side, colour and speed and hands
 * them to createBlock for the image, body, mark and trail. moveBricks then climbs whatever is in
 * onField, reporting misses through a callback and removing landed blocks. Blocks and trails sit
 * in separate lists, so removing a block leaves its trail to stopOldestTrail.
 */
#include "game/blocks.h"

#include <algorithm>

#include "engine/engine.h"
#include "game/colour_marks.h"
#include "game/game_state.h"
#include "game/services.h"

namespace quillow {

namespace {

// A zero `of` answers false instead of dividing by zero, so a movingScore of 0 neither rests a
// tick nor forces a side.
bool isMultiple(int value, int of) { return of != 0 && value % of == 0; }

// Blocks go above the boost cap (or the last bar and its marks) and beneath every block already
// there.
size_t blockDepth(const GameState& g) {
    // The last of these that exists wins; if it is not in the scene group, the block goes on top.
    const engine::DisplayObject* below = g.line.line.get();
    if (g.boost.boostCap) below = g.boost.boostCap.get();
    if (g.marks.barMarkGroup) below = g.marks.barMarkGroup.get();
    const int at = g.field.sceneGroup->indexOf(below);
    return at < 0 ? g.field.sceneGroup->numChildren() : static_cast<size_t>(at) + 1;
}

}  // namespace

bool restRuleSkips(const LineState& line, Blocks& blocks) {
    const int next = line.movingScoreCounter + 1, afterNext = line.movingScoreCounter + 2;
    // With movingScore 5, a count of 4 rests the tick, and a count of 3 does so only with two or
    // more blocks up. The tick after a rest always spawns, so a count that stands still cannot
    // stop the supply.
    const bool skip = !blocks.blocksRested && (isMultiple(next, line.movingScore) ||
                                               (isMultiple(afterNext, line.movingScore) && blocks.onField.size() > 1));
    blocks.blocksRested = skip;
    return skip;
}

std::string chooseSide(GameServices& ctx, const LineState& line) {
    // No landing yet, one landing before a jump, or a jump under way: keep away from the line.
    const bool awayFromJump = isMultiple(line.movingScoreCounter + 1, line.movingScore) ||
                              isMultiple(line.movingScoreCounter, line.movingScore);
    // With movingScore 5 this applies at counts 0, 4 and 5, among others; any other direction text
    // falls through to the random draw.
    if (awayFromJump && line.lineDirection == "left") return "right";
    if (awayFromJump && line.lineDirection == "right") return "left";
    return ctx.engine.random.range(1, 2) == 1 ? "left" : "right";
}

BlockRef addBricks(GameServices& ctx, GameState& g) {
    if (restRuleSkips(g.line, g.blocks)) return nullptr;
    auto& rnd = ctx.engine.random;
    // Both positions are drawn before the side is known; skipping the unused one would shift later
    // draws. With the line's left edge at 300, the centre is at most 247, which leaves a gap of 2
    // at scale 1.
    const double leftX = static_cast<double>(rnd.range(g.field.width / 4, lineLeftEdge(g.line) - kBlockHalfWidth - 2));
    const double rightX =
        static_cast<double>(rnd.range(lineRightEdge(g.line) + kBlockHalfWidth + 2, g.field.width - g.field.width / 4));
    const std::string side = chooseSide(ctx, g.line);
    const Rgb colour = g.field.palette()[static_cast<size_t>(rnd.range(1, g.field.rules.blockColours) - 1)];
    const double speed = g.tutorial.firstGame ? 4.9 : static_cast<double>(rnd.range(5, 6));
    const double damping = g.field.isSmallerDevice ? g.field.rules.blockDampingSmall : g.field.rules.blockDamping;
    auto b = createBlock(ctx, g, side == "left" ? leftX : rightX, colour, speed, damping);
    ctx.engine.trace.emit(
        "spawn", {{"x", b->obj->x()}, {"side", side}, {"speed", speed}, {"colour", {colour.r, colour.g, colour.b}}});
    return b;
}

BlockRef createBlock(GameServices& ctx, GameState& g, double x, const Rgb& colour, double speed, double damping) {
    auto b = std::make_shared<Block>();
    b->obj = engine::newImageRect(nullptr, "bricktest11.png", kBlockWidth, kBlockHeight);
    b->obj->anchorX = 0.5;
    b->obj->anchorY = 0;
    b->obj->name = "brick";
    b->obj->xScale = b->obj->yScale = g.field.rules.blockScale;  // before the body, which takes the size
    b->obj->setFillColour(col(colour.r), col(colour.g), col(colour.b));
    // The anchor is the top edge, so the block starts just below the field.
    b->obj->setPosition(x, g.field.height);
    b->initialX = x;
    b->speed = speed;
    b->rColour = colour.r;
    b->gColour = colour.g;
    b->bColour = colour.b;
    g.field.sceneGroup->insert(blockDepth(g), b->obj);

    engine::Body* body = ctx.engine.physics.addBody(b->obj, engine::BodyType::Dynamic);
    if (body) {
        body->setGravityScale(0);
        body->setFixedRotation(true);
        body->setLinearDamping(damping);
    }
    g.blocks.onField.push_back(b);
    markBlock(g.field, g.line, g.marks, *b);

    // Comes after the colour and position are set, because makeTrail reads both.
    b->vent = makeTrail(ctx, g.field, *b);
    g.blocks.trails.push_back(b->vent);
    b->vent->start();
    return b;
}

engine::EmitterRef makeTrail(GameServices& ctx, const PlayField& field, const Block& b) {
    engine::EmitterParams p;
    p.radius = 15;
    p.rotateToVelocity = true;
    p.emissionIntervalMs = 30;
    p.particlesPerEmission = 1;
    p.fadeOutMs = 400;
    p.colour = {col(b.rColour), col(b.gColour), col(b.bColour), 1};
    p.image = "trail.png";
    p.imageWidth = kTrailImageSize;
    p.imageHeight = kTrailImageSize;
    p.imageXScale = 0.25;
    p.imageYScale = 0.05;
    // Streaks that stay nearly where they were born, so the rising block draws a line of them
    // beneath itself; they drift slowly down, turned along the trail.
    p.velocity = kTrailDriftSpeed;
    p.directionDeg = 90;
    p.spreadDeg = kTrailSpreadDeg;
    auto e = ctx.engine.particles.newEmitter(p, field.sceneGroup);
    e->follow = b.obj;
    e->followOffsetX = 0;
    e->followOffsetY = kTrailOffsetY;
    e->x = b.obj->x();
    e->y = b.obj->y() + kTrailOffsetY;
    std::weak_ptr<engine::DisplayObject> block = b.obj;
    // Shared with spawning: each trail update takes a draw, so the number of updates affects later
    // blocks. The engine must outlive this raw pointer's use.
    engine::Random* rnd = &ctx.engine.random;
    e->onUpdate = [block, rnd](engine::Emitter& self) {
        const double s = 0.4 + rnd->fraction();
        self.xScale = s;
        self.yScale = s;
        if (auto o = block.lock(); o && !o->removed()) {  // a trail whose block is gone stays put
            self.x = o->x();
            self.y = o->y() + kTrailOffsetY;
        }
    };
    return e;
}

void stopOldestTrail(Blocks& blocks) {
    if (blocks.trails.empty()) return;
    // Picked by age, not by block; this reference keeps the emitter alive once it leaves the list.
    auto oldest = blocks.trails.front();
    blocks.trails.erase(blocks.trails.begin());
    oldest->stop();
    oldest->destroy();
}

// The caller must hold its own BlockRef, since the erase may drop the last one.
void removeBlock(Blocks& blocks, const Block& b) {
    b.obj->removeSelf();
    if (b.mark) b.mark->removeSelf();
    std::erase_if(blocks.onField, [&b](const BlockRef& r) { return r.get() == &b; });
}

void moveBricks(GameServices& ctx, Blocks& blocks, const std::function<void(Block&)>& onMiss) {
    // Runs backwards so that removing block i leaves the indexes still to visit unchanged.
    for (size_t i = blocks.onField.size(); i-- > 0;) {
        BlockRef b = blocks.onField[i];  // keep it alive while it may leave the table
        if (b->lost) continue;
        if (b->obj->contentBounds().yMax > 0) {
            if (b->isPushed) {
                b->obj->setY(b->obj->y() - kPushedClimb);
                if (!b->playedSound) {
                    ctx.playSound(ctx.touchSound);
                    b->playedSound = true;
                }
            } else {
                b->obj->setY(b->obj->y() - b->speed);
            }
        } else if (!b->win) {
            if (onMiss) onMiss(*b);
            // The callback may have changed the list, so the pass ends; blocks at lower indexes do
            // not climb this tick.
            return;
        } else {
            removeBlock(blocks, *b);
        }
    }
}

}  // namespace quillow
