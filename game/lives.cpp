#include "game/lives.h"

#include "game/boost_collapse.h"
#include "game/bricks.h"
#include "game/colortransition.h"
#include "game/game_end.h"
#include "game/scene_sounds.h"
#include "game/shake.h"

namespace quillow {

namespace {

constexpr double kCloneLifeMs = 1300;

Rgb colourOf(const Brick& b) { return {b.rColor, b.gColor, b.bColor}; }

void useExtraLife(AppContext& ctx, GameState& g) {
    Profile profile = ctx.profile();
    const int extraLives = profile.value(keys::extraLives);
    if (g.lostFirstLife || extraLives <= 0) return;
    profile.set(keys::extraLives, extraLives - 1);
    ctx.saveBox();
    g.lostFirstLife = true;
}

// The leftmost icon slides onto its neighbour and goes; the last one fades out.
void takeLifeIcon(GameState& g) {
    if (g.livesTable.empty()) return;
    engine::ObjectRef icon = g.livesTable.back();
    g.livesTable.pop_back();
    engine::TweenParams p;
    p.time = 200;
    p.transition = engine::easing::inCirc;
    p.onComplete = [weak = std::weak_ptr<engine::DisplayObject>(icon)] {
        if (auto o = weak.lock()) o->removeSelf();
    };
    if (!g.livesTable.empty()) {
        p.x = g.livesTable.back()->x();
    } else {
        p.alpha = 0;
    }
    g.scope->tween(icon, p);
}

// Tumble of a block leaving the game: it falls under gravity, turns and is kicked upwards by a
// force drawn between the two vertical bounds.
void tumble(AppContext& ctx, const GameState& g, const engine::ObjectRef& obj, int forceYLow, int forceYHigh) {
    auto& rnd = ctx.engine.random;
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
    p.xScale = g.rules.brickScale;
    p.yScale = g.rules.brickScale;
    p.time = 200;
    g.scope->tween(obj, p);
}

engine::ObjectRef makeClone(AppContext& ctx, GameState& g, const Brick& b) {
    auto clone = engine::newImageRect(g.sceneGroup.get(), "bricktest11.png", kBrickWidth, kBrickHeight);
    clone->anchorX = 0.5;
    clone->anchorY = 0;
    clone->setPosition(b.obj->x(), b.obj->y());
    clone->name = "brickLost";
    clone->setFillColor(col(b.rColor), col(b.gColor), col(b.bColor));
    clone->tags["initialX"] = b.initialX;
    engine::FixtureDef f;
    f.isSensor = true;
    if (engine::Body* body = ctx.engine.physics.addBody(clone, engine::BodyType::Dynamic, {f}))
        body->applyLinearImpulse(static_cast<double>(ctx.engine.random.range(-2, 2)), 0);
    clone->toFront();
    g.lostBricksTable.push_back(clone);
    return clone;
}

void clearOldestClone(GameState& g) {
    if (!g.ventTable.empty()) {
        g.ventTable.front()->stop();
        g.ventTable.front()->destroy();
        g.ventTable.erase(g.ventTable.begin());
    }
    if (!g.lostBricksTable.empty()) {
        g.lostBricksTable.front()->removeSelf();
        g.lostBricksTable.erase(g.lostBricksTable.begin());
    }
}

void cancelGameTimers(GameState& g) {
    for (auto* t : {&g.addBricksTimer, &g.moveBricksTimer, &g.addBricksTutTimer, &g.moveBricksTutTimer,
                    &g.checkWinTimer, &g.exploitOneTimer}) {
        if (*t) g.scope->cancel(*t);
    }
}

void stopEveryTrail(GameState& g) {
    for (auto& e : g.ventTableAlive) {
        e->stop();
        e->destroy();
    }
    g.ventTableAlive.clear();
}

}  // namespace

int livesAtStart(ProfileView profile) {
    return profile.value(keys::myLives) + (profile.value(keys::extraLives) > 0 ? 1 : 0);
}

engine::EmitterRef makeExplosion(AppContext& ctx, GameState& g, const engine::ObjectRef& follow, const Rgb& colour) {
    engine::EmitterParams p;
    p.rotateToVelocity = true;
    p.emissionIntervalMs = 15;
    p.particlesPerEmission = 1.5;
    p.particleAlpha = 0.8;
    p.fadeOutMs = 400;
    p.color = {col(colour.r), col(colour.g), col(colour.b), 1};
    p.velocity = kExplosionSpeed;
    p.gravityY = kExplosionGravity;
    p.lifeMs = kExplosionLifeMs;
    p.image = "trail.png";
    p.imageWidth = kTrailImageSize;
    p.imageHeight = kTrailImageSize;
    p.imageXScale = 0.25;
    p.imageYScale = 0.05;
    auto e = ctx.engine.particles.newEmitter(p, g.sceneGroup);
    e->follow = follow;
    e->x = follow->x();
    e->y = follow->y();
    std::weak_ptr<engine::DisplayObject> target = follow;
    engine::Random* rnd = &ctx.engine.random;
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

void missBrick(AppContext& ctx, GameState& g, Brick& brickLost) {
    if (g.lost) return;
    const double x = brickLost.obj->x();
    if (g.livesNum > 0) {
        brickLost.lost = true;
        loseLife(ctx, g, brickLost);
        --g.livesNum;
        recordLifeLost(g.scoreBeforeLose, g.score);
        useExtraLife(ctx, g);
        takeLifeIcon(g);
        ctx.engine.trace.emit("miss", {{"x", x}, {"livesNum", g.livesNum}, {"score", g.score}});
        return;
    }
    ctx.engine.trace.emit("miss", {{"x", x}, {"livesNum", 0}, {"score", g.score}});
    for (auto& b : g.brickTable) {
        if (engine::Body* body = b->obj->body()) {
            body->applyLinearImpulse(static_cast<double>(ctx.engine.random.range(-2, 2)), 0);
            body->setSensor(true);
        }
    }
    onLose(ctx, g);
}

void loseLife(AppContext& ctx, GameState& g, Brick& brickLost) {
    if (g.rules.boostMeter) collapseBoost(g, g, g, false);
    g.changePointText = false;
    g.scoreValue = 1;
    g.boostLevelCurrent = 1;
    g.boostProgress = 0;
    playSmash(ctx, g);
    auto clone = makeClone(ctx, g, brickLost);
    makeItShake(*g.scope, g.shake);
    tumble(ctx, g, clone, -400, -200);
    g.ventTable.push_back(makeExplosion(ctx, g, clone, colourOf(brickLost)));
    stopOldestTrail(g);
    removeBrick(g, brickLost);
    g.scope->after(kCloneLifeMs, [&g] {
        if (!g.lost) clearOldestClone(g);
    });
}

void onLose(AppContext& ctx, GameState& g) {
    if (g.lost) return;
    playSmash(ctx, g);
    if (g.rules.boostMeter) collapseBoost(g, g, g, true);
    g.lost = true;
    makeItShake(*g.scope, g.shake);
    cancelGameTimers(g);
    for (const auto& finger : {g.fingerL, g.fingerR})
        if (finger) ctx.engine.physics.removeBody(finger.get());
    stopEveryTrail(g);
    for (size_t i = g.brickTable.size(); i-- > 0;) {
        const Brick& b = *g.brickTable[i];
        if (!b.win) g.ventTable.push_back(makeExplosion(ctx, g, b.obj, colourOf(b)));
    }
    for (size_t i = g.brickTable.size(); i-- > 0;) {
        const Brick& b = *g.brickTable[i];
        if (b.win) continue;
        tumble(ctx, g, b.obj, -600, -400);
        if (b.touchesLine) {
            const Rgb& line = g.palette()[3];
            colorTransition(*g.scope, b.obj, {col(line.r), col(line.g), col(line.b)},
                            {col(b.rColor), col(b.gColor), col(b.bColor)}, 200);
        }
    }
    ctx.engine.trace.emit("lose", {{"score", g.score}});
    removeListeners(ctx, g);
}

}  // namespace quillow
