/*
 * Exercises two timed effects, particle emission and a text shake, on an engine that draws
 * nothing. A test builds its objects under the stage's scene group, moves the virtual clock with
 * runFor or frame, and reads positions, alpha and counts in between. The particle tests call
 * enableAutoUpdate first, so that running the engine is all they do to advance the emitters.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/engine.h"
#include "engine/particles/particle_kit.h"
#include "game/text_shake.h"

namespace {

// The fixed wall time gives a run the same date whenever it takes place.
engine::EngineConfig headless() {
    engine::EngineConfig cfg;
    cfg.render = false;
    cfg.wallStartSeconds = 1700000000;
    return cfg;
}

// Zero velocity keeps a particle at its birthplace, so its distance from the emitter's centre can
// still be measured later.
engine::ParticleType simpleType() {
    engine::ParticleType t;
    t.velocityStart = 0;
    t.emissionShape = engine::EmissionShape::Ring;
    t.emissionRadius = 150;
    t.alphaStart = 0.6;
    t.fadeInSpeed = 5;
    t.lifeMs = 400;
    return t;
}

}  // namespace

TEST(ParticleKit, EmitsAtItsRateForItsDurationAfterItsDelayThenCleansUp) {
    engine::Engine eng(headless());
    engine::ParticleKit kit(eng.clock, eng.random);
    kit.enableAutoUpdate(eng);
    kit.defineType("Rain", simpleType());
    auto layer = engine::newGroup(eng.stage.scenes.get());
    auto target = engine::newRect(layer.get(), 300, 200, 10, 10);
    auto e = kit.newEmitter("highscore", layer);
    e->type = "Rain";
    e->follow = target;
    e->emissionRate = 60;
    e->durationMs = 1000;
    e->delayMs = 400;
    kit.start("highscore");
    // Counted after newEmitter, so the emitter's own group is included and the final count has to
    // be one lower.
    const size_t groupsBefore = layer->numChildren();

    eng.runFor(390);
    EXPECT_EQ(e->liveParticles(), 0u) << "nothing during the delay";
    // Moved during the delay, so particles around (500, 300) show that the position is followed
    // until birth and not fixed at start.
    target->setPosition(500, 300);
    eng.runFor(200);
    ASSERT_GT(e->liveParticles(), 0u);
    for (const auto& p : e->particles()) {
        // Born on the ring around the object's new place; not moving, so still there.
        EXPECT_NEAR(std::hypot(p.image->x() - 500, p.image->y() - 300), 150, 1e-6);
        EXPECT_EQ(p.image->file, "particle.png");
        EXPECT_GE(p.image->alpha, 0.6);
    }
    EXPECT_EQ(e->layer()->numChildren(), e->liveParticles()) << "particles are images in the emitter's group";
    size_t most = 0;
    for (int i = 0; i < 60; ++i) {
        eng.frame();
        most = std::max(most, e->liveParticles());
    }
    // 60 a second living 400 ms: about 24 at once.
    EXPECT_NEAR(static_cast<double>(most), 24, 3);
    // The clock stood near 390 + 200 + 1000 = 1590 ms and now passes 2490, well beyond 1400 + 400
    // = 1800.
    eng.runFor(900);  // emission ended at 1400 ms, the last particles lived 400 ms more
    EXPECT_EQ(kit.emitterCount(), 0u);
    EXPECT_EQ(kit.emitter("highscore"), nullptr);
    EXPECT_EQ(layer->numChildren(), groupsBefore - 1) << "its group left the scene";
}

TEST(ParticleKit, HiddenEmitterHidesItsParticlesAndCleanUpRemovesAll) {
    engine::Engine eng(headless());
    engine::ParticleKit kit(eng.clock, eng.random);
    kit.enableAutoUpdate(eng);
    auto t = simpleType();
    t.velocityStart = -100;
    t.velocityVariation = -200;
    t.directionVariation = 360;
    t.weight = 2;
    kit.defineType("Rain", t);
    auto layer = engine::newGroup(eng.stage.scenes.get());
    auto e = kit.newEmitter("dailyBest", layer);
    e->type = "Rain";
    // No duration is set here; looping keeps the emitter alive until cleanUp.
    e->loop = true;
    e->emissionRate = 60;
    kit.start("dailyBest");
    eng.runFor(300);
    ASSERT_GT(e->liveParticles(), 0u);
    e->isVisible = false;
    eng.frame();
    EXPECT_FALSE(e->layer()->isVisible);
    // Moving particles fall: their speed downwards grows by weight x gravity.
    const auto& p = e->particles().front();
    // A copy, because p refers to the live particle, whose speed changes in the next frame.
    const double vy = p.vy;
    eng.frame();
    EXPECT_NEAR(e->particles().front().vy - vy, 2 * engine::ParticleKit::kGravity / 60, 1e-6);
    kit.cleanUp();
    EXPECT_EQ(kit.emitterCount(), 0u);
    EXPECT_EQ(layer->numChildren(), 0u);
}

TEST(TextShake, EightGrowingMovesThenBackToTheStart) {
    engine::Engine eng(headless());
    auto text = engine::newText(eng.stage.scenes.get(), "Get free lives", 400, 300, "Lemon/Milk", 40);
    engine::Scope scope(eng);
    quillow::shakeText(scope, text);
    // The extremes start from the resting values, so a direction that is never taken leaves them
    // unchanged.
    double minX = 400, maxX = 400, minR = 0, maxR = 0, lastMove = 0;
    while (eng.clock.now() < 700) {
        eng.frame();
        minX = std::min(minX, text->x());
        maxX = std::max(maxX, text->x());
        minR = std::min(minR, text->rotation);
        maxR = std::max(maxR, text->rotation);
        // Keeps the time of the last frame still off the start, which can differ from the true end
        // by the frame step.
        if (text->x() != 400 || text->rotation != 0) lastMove = eng.clock.now();
    }
    EXPECT_NEAR(minX, 392, 0.5) << "steps 8 to the left from where it is";
    EXPECT_LE(maxX, 400.01) << "and back, never further right than the start";
    EXPECT_NEAR(minR, -8, 0.5);
    EXPECT_NEAR(maxR, 8, 0.5);
    EXPECT_DOUBLE_EQ(text->x(), 400);
    EXPECT_DOUBLE_EQ(text->rotation, 0);
    EXPECT_NEAR(lastMove, quillow::shakeDurationMs(), 2 * engine::Engine::kFrameMs);
    EXPECT_DOUBLE_EQ(quillow::shakeDurationMs(), 540);  // 20 + 30 + ... + 90, then 100 back
}
