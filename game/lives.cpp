/*
 * Handles a block that got away, from a single lost life to the end of the game. `missBlock`
 * decides: with a life left, `loseLife` swaps the block for a tumbling clone and the lives row
 * gives up an icon; with none left, `onLose` stops the game and announces the final score.
 * `LivesState::lost` is the gate they share: once it is set, further misses and losses do nothing
 * and the timed clearing of clones is skipped.
 */
#include "game/lives.h"

#include <algorithm>

#include "engine/engine.h"
#include "game/blocks.h"
#include "game/boost.h"
#include "game/boost_collapse.h"
#include "game/colour_transition.h"
#include "game/game_end.h"
#include "game/game_state.h"
#include "game/scene_sounds.h"
#include "game/services.h"
#include "game/shake.h"

namespace quillow {

namespace {

constexpr double kCloneLifeMs = 1300;
constexpr int kLifeSlots = 5;
constexpr double kLifeIconSize = 60, kLifeIconScale = 0.4, kLifeRowY = 80;

Rgb colourOf(const Block& b) { return {b.rColour, b.gColour, b.bColour}; }

std::shared_ptr<engine::Image> lifeIcon(const PlayField& field, LivesState& lives, const char* file, int slot) {
    auto icon = engine::newImageRect(lives.lifeIconGroup.get(), file, kLifeIconSize, kLifeIconSize);
    icon->anchorX = 1;  // placed by its right edge
    icon->xScale = icon->yScale = kLifeIconScale;
    // Slots count from the right, 80 units apart: slot 0 has its right edge at `width` - 40, slot
    // 1 at `width` - 120.
    icon->setPosition(field.width - 40 - 80 * slot, kLifeRowY);
    tint(*icon, field.palette()[3]);
    return icon;
}

void useExtraLife(GameServices& ctx, LivesState& lives) {
    Profile profile = ctx.profile();
    const int extraLives = profile.value(keys::extraLives);
    // At most one banked life is spent per scene, since the flag is set only when one is taken.
    // This matches `livesAtStart`, which adds a single life however many are banked.
    if (lives.lostFirstLife || extraLives <= 0) return;
    profile.set(keys::extraLives, extraLives - 1);
    ctx.saveBox();
    lives.lostFirstLife = true;
}

// The leftmost icon slides onto its neighbour and goes; the last one fades out.
void takeLifeIcon(const PlayField& field, LivesState& lives) {
    if (lives.lifeIcons.empty()) return;
    engine::ObjectRef icon = lives.lifeIcons.back();
    // The icon leaves the list before its tween ends, so another life lost within those 200 ms
    // takes the next icon and not the same one again.
    lives.lifeIcons.pop_back();
    engine::TweenParams p;
    p.time = 200;
    p.transition = engine::easing::inCirc;
    p.onComplete = [weak = std::weak_ptr<engine::DisplayObject>(icon)] {
        if (auto o = weak.lock()) o->removeSelf();
    };
    if (!lives.lifeIcons.empty()) {
        // After the pop, the last entry is the right-hand neighbour of the icon that goes.
        p.x = lives.lifeIcons.back()->x();
    } else {
        p.alpha = 0;
    }
    field.scope->tween(icon, p);
}

// Tumble of a block leaving the game: it falls under gravity, turns and is kicked upwards by a
// force drawn between the two vertical bounds.
void tumble(GameServices& ctx, const PlayField& field, const engine::ObjectRef& obj, int forceYLow, int forceYHigh) {
    auto& rnd = ctx.engine.random;
    // Upwards is negative y, so both force bounds are passed as negative numbers. An object
    // without a body skips the fall but still turns and scales.
    if (engine::Body* body = obj->body()) {
        body->setGravityScale(0.8);
        body->setFixedRotation(false);
        body->setLinearDamping(0);
        body->setAngularDamping(5);
        const double fx = static_cast<double>(rnd.range(-15, 15));
        body->applyForce(fx, static_cast<double>(rnd.range(forceYLow, forceYHigh)));
    }
    engine::TweenParams p;
    p.rotation = static_cast<double>(rnd.range(-15, 15));
    // A clone is made at scale 1; this brings it to the size of the mode's blocks, 0.85 in the
    // colour mode.
    p.xScale = field.rules.blockScale;
    p.yScale = field.rules.blockScale;
    p.time = 200;
    field.scope->tween(obj, p);
}

engine::ObjectRef makeClone(GameServices& ctx, const PlayField& field, LivesState& lives, const Block& b) {
    auto clone = engine::newImageRect(field.sceneGroup.get(), "bricktest11.png", kBlockWidth, kBlockHeight);
    clone->anchorX = 0.5;
    clone->anchorY = 0;
    clone->setPosition(b.obj->x(), b.obj->y());
    clone->name = "brickLost";
    clone->setFillColour(col(b.rColour), col(b.gColour), col(b.bColour));
    clone->tags["initialX"] = b.initialX;
    engine::FixtureDef f;
    // A sensor reports contacts but does not push, so the clone falls through the blocks still in
    // play without disturbing them.
    f.isSensor = true;
    if (engine::Body* body = ctx.engine.physics.addBody(clone, engine::BodyType::Dynamic, {f}))
        body->applyLinearImpulse(static_cast<double>(ctx.engine.random.range(-2, 2)), 0);
    clone->toFront();
    lives.lostClones.push_back(clone);
    return clone;
}

// `loseLife` adds one clone and one explosion per lost life, and each pair gets the same lifetime,
// so the fronts of the two lists belong together and are the oldest.
void clearOldestClone(LivesState& lives) {
    if (!lives.explosions.empty()) {
        lives.explosions.front()->stop();
        lives.explosions.front()->destroy();
        lives.explosions.erase(lives.explosions.begin());
    }
    if (!lives.lostClones.empty()) {
        lives.lostClones.front()->removeSelf();
        lives.lostClones.erase(lives.lostClones.begin());
    }
}

void cancelGameTimers(const PlayField& field, SceneTimers& timers) {
    for (auto* t : timers.all())
        if (*t) field.scope->cancel(*t);
}

void stopEveryTrail(std::vector<engine::EmitterRef>& trails) {
    for (auto& e : trails) {
        e->stop();
        e->destroy();
    }
    trails.clear();
}

}  // namespace

void buildLivesRow(const PlayField& field, LivesState& lives) {
    lives.lifeIconGroup = engine::newGroup(field.sceneGroup.get());
    lives.lifeIconGroup->alpha = 0;
    for (int slot = 0; slot < kLifeSlots; ++slot)
        lives.lifeSlots.push_back(lifeIcon(field, lives, "lifebrickghost.png", slot));
}

// Needs `buildLivesRow` first, because the icons go into its group. The row is built anew from
// `livesNum`: 4 lives fill slots 0 to 3 and leave the fifth a ghost; more than 5 show as 5.
void fillLivesRow(const PlayField& field, LivesState& lives) {
    for (auto& icon : lives.lifeIcons) icon->removeSelf();
    lives.lifeIcons.clear();
    const int shown = std::clamp(lives.livesNum, 0, kLifeSlots);
    for (int slot = 0; slot < shown; ++slot) lives.lifeIcons.push_back(lifeIcon(field, lives, "lifebrick.png", slot));
}

int livesAtStart(ProfileView profile) {
    return profile.value(keys::myLives) + (profile.value(keys::extraLives) > 0 ? 1 : 0);
}

engine::EmitterRef makeExplosion(GameServices& ctx, const PlayField& field, const engine::ObjectRef& follow,
                                 const Rgb& colour) {
    engine::EmitterParams p;
    p.rotateToVelocity = true;
    p.emissionIntervalMs = 15;
    p.particlesPerEmission = 1.5;
    p.particleAlpha = 0.8;
    p.fadeOutMs = 400;
    p.colour = {col(colour.r), col(colour.g), col(colour.b), 1};
    p.velocity = kExplosionSpeed;
    p.gravityY = kExplosionGravity;
    p.lifeMs = kExplosionLifeMs;
    p.image = "trail.png";
    p.imageWidth = kTrailImageSize;
    p.imageHeight = kTrailImageSize;
    p.imageXScale = 0.25;
    p.imageYScale = 0.05;
    auto e = ctx.engine.particles.newEmitter(p, field.sceneGroup);
    e->follow = follow;
    e->x = follow->x();
    e->y = follow->y();
    std::weak_ptr<engine::DisplayObject> target = follow;
    engine::Random* rnd = &ctx.engine.random;
    // Follows the object by copying its position at each update and varies the emitter's scale at
    // random from 0.4 upwards. Once the object is gone, the emitter stays at the last position.
    e->onUpdate = [target, rnd](engine::Emitter& self) {
        const double s = 0.4 + rnd->fraction();
        self.xScale = s;
        self.yScale = s;
        if (auto o = target.lock(); o && !o->removed()) {
            self.x = o->x();
            self.y = o->y();
        }
    };
    e->start();
    return e;
}

// A game with 4 lives survives four misses, which bring `livesNum` to 0; the fifth ends it.
void missBlock(GameServices& ctx, GameState& g, Block& lostBlock) {
    if (g.lives.lost) return;
    // Read up front, because `loseLife` takes the block out of play and the trace after it still
    // needs the position.
    const double x = lostBlock.obj->x();
    if (g.lives.livesNum > 0) {
        lostBlock.lost = true;
        loseLife(ctx, g, lostBlock);
        --g.lives.livesNum;
        recordLifeLost(g.lives.scoreBeforeLose, g.blocks.score);
        useExtraLife(ctx, g.lives);
        takeLifeIcon(g.field, g.lives);
        ctx.engine.trace.emit("miss", {{"x", x}, {"livesNum", g.lives.livesNum}, {"score", g.blocks.score}});
        return;
    }
    ctx.engine.trace.emit("miss", {{"x", x}, {"livesNum", 0}, {"score", g.blocks.score}});
    for (auto& b : g.blocks.onField) {
        if (engine::Body* body = b->obj->body()) {
            body->applyLinearImpulse(static_cast<double>(ctx.engine.random.range(-2, 2)), 0);
            // As sensors the blocks no longer hold each other up, so they can fall past one
            // another.
            body->setSensor(true);
        }
    }
    onLose(ctx, g);
}

void loseLife(GameServices& ctx, GameState& g, Block& lostBlock) {
    if (g.field.rules.boostMeter) collapseBoost(g.field, g.line, g.boost, false);
    resetBoost(g.boost);
    playSmash(ctx, g.lives);
    // The clone, and below it the explosion's colour, are taken from the block, so both must be
    // made before `removeBlock`.
    auto clone = makeClone(ctx, g.field, g.lives, lostBlock);
    makeItShake(*g.field.scope, g.shake);
    tumble(ctx, g.field, clone, -400, -200);
    g.lives.explosions.push_back(makeExplosion(ctx, g.field, clone, colourOf(lostBlock)));
    stopOldestTrail(g.blocks);
    removeBlock(g.blocks, lostBlock);
    g.field.scope->after(kCloneLifeMs, [&g] {
        // The timer may fire after the game is lost, when `explosions` also holds the trails of
        // the last blocks; they are then left alone.
        if (!g.lives.lost) clearOldestClone(g.lives);
    });
}

void onLose(GameServices& ctx, GameState& g) {
    if (g.lives.lost) return;
    playSmash(ctx, g.lives);
    if (g.field.rules.boostMeter) collapseBoost(g.field, g.line, g.boost, true);
    // From here on a second call returns at the top, so `gameEnded` is notified once per scene.
    g.lives.lost = true;
    makeItShake(*g.field.scope, g.shake);
    cancelGameTimers(g.field, g.timers);
    for (const auto& finger : {g.field.fingerL, g.field.fingerR})
        if (finger) ctx.engine.physics.removeBody(finger.get());
    stopEveryTrail(g.blocks.trails);
    // The test comes before the decrement, so the unsigned index runs 2, 1, 0 for three blocks and
    // never wraps. Landed blocks are passed over, as they have already shrunk away on the line.
    for (size_t i = g.blocks.onField.size(); i-- > 0;) {
        const Block& b = *g.blocks.onField[i];
        if (!b.win) g.lives.explosions.push_back(makeExplosion(ctx, g.field, b.obj, colourOf(b)));
    }
    for (size_t i = g.blocks.onField.size(); i-- > 0;) {
        const Block& b = *g.blocks.onField[i];
        if (b.win) continue;
        tumble(ctx, g.field, b.obj, -600, -400);
        if (b.touchesLine) {
            const Rgb& line = g.field.palette()[3];
            colorTransition(*g.field.scope, b.obj, {col(line.r), col(line.g), col(line.b)},
                            {col(b.rColour), col(b.gColour), col(b.bColour)}, 200);
        }
    }
    ctx.gameEnded.notify({g.field.rules.sceneName, g.blocks.score});
    removeListeners(ctx, g);
}

}  // namespace quillow
