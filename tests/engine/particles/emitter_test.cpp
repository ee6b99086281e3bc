/*
 * Checks emitters against numbers worked out by hand, on a clock that moves only when a test
 * advances it. A step moves the clock and then runs one update, after which the tests read the
 * emitter's position and its particle list directly. Emitters are started before the first step,
 * and step(0) is enough to get the emission due at the start time. The random source has a fixed
 * seed, so outcomes repeat from run to run.
 */
#include "engine/particles/emitter.h"

#include <gtest/gtest.h>

#include "engine/core/clock.h"
#include "engine/core/random.h"

using namespace engine;

namespace {

struct EmitterTest : ::testing::Test {
    // Declared before particles, which is built from clock and rnd: members are initialised in
    // this order.
    Clock clock{true, 0};
    Random rnd{7};
    Particles particles{clock, rnd};
    GroupRef layer = newGroup(nullptr);

    void step(double ms) {
        clock.advance(ms);
        particles.update();
    }
};

TEST_F(EmitterTest, FollowsItsObjectAndKeepsTheLastPositionWhenItIsGone) {
    auto block = newRect(layer.get(), 100, 200, 10, 10);
    EmitterParams p;
    p.velocity = 0;
    p.lifeMs = 10000;
    auto e = particles.newEmitter(p, layer);
    e->follow = block;
    e->followOffsetY = 150;
    int updates = 0;
    e->onUpdate = [&](Emitter&) { ++updates; };
    e->start();
    step(0);
    EXPECT_DOUBLE_EQ(e->x, 100);
    // The object's y plus the offset: 200 + 150. After the move below it is 50 + 150 = 200.
    EXPECT_DOUBLE_EQ(e->y, 350);
    block->setPosition(300, 50);
    step(30);
    EXPECT_DOUBLE_EQ(e->x, 300);
    EXPECT_DOUBLE_EQ(e->y, 200);
    block->removeSelf();
    block.reset();  // gone altogether
    size_t before = e->liveParticles();
    step(30);
    EXPECT_DOUBLE_EQ(e->x, 300);
    EXPECT_DOUBLE_EQ(e->y, 200);
    EXPECT_GT(e->liveParticles(), before);  // still emitting, at the last place
    EXPECT_DOUBLE_EQ(e->particles().back().x, 300);
    // One call per step, including the step after the followed object was gone.
    EXPECT_EQ(updates, 3);
}

TEST_F(EmitterTest, FractionalCountsAccumulateAndParticlesFadeAtTheEndOfTheirLife) {
    EmitterParams p;
    p.emissionIntervalMs = 100;
    // Halves add up to a whole particle at every second emission, so the births fall at 100 and
    // 300.
    p.particlesPerEmission = 0.5;
    p.lifeMs = 600;
    p.fadeOutMs = 400;
    p.particleAlpha = 0.8;
    p.velocity = 0;
    auto e = particles.newEmitter(p, layer);
    e->start();
    step(0);  // emissions at 0, 100, 200, 300: two particles
    for (int i = 0; i < 3; ++i) step(100);
    ASSERT_EQ(e->liveParticles(), 2u);
    EXPECT_DOUBLE_EQ(e->particles().front().born, 100);
    EXPECT_DOUBLE_EQ(e->particles().front().alpha, 0.8);  // the fade starts 400 ms before the end
    e->stop();
    step(100);
    EXPECT_EQ(e->liveParticles(), 2u);                    // stopped: no new ones, the old ones go on
    // The fade begins at age 600 - 400 = 200. At age 300 it has run 100 of its 400 ms, leaving 0.8
    // * 0.75 = 0.6.
    EXPECT_DOUBLE_EQ(e->particles().front().alpha, 0.6);  // 300 of 600 ms lived: a quarter into the fade
    step(300);
    EXPECT_EQ(e->liveParticles(), 1u);  // the one born at 100 has lived its 600 ms
    // Brings the clock to 900, when the particle born at 300 reaches 600 ms.
    step(200);
    EXPECT_EQ(e->liveParticles(), 0u);
}

TEST_F(EmitterTest, VelocityAndGravityMoveParticlesAndScaleComesFromTheEmitter) {
    EmitterParams p;
    p.velocity = 0.5;
    p.gravityY = 0.01;
    p.rotateToVelocity = true;
    p.imageXScale = 0.25;
    p.imageYScale = 0.05;
    p.lifeMs = 1000;
    // Longer than the 100 ms step below, so no second emission comes between the two readings.
    p.emissionIntervalMs = 1000;
    auto e = particles.newEmitter(p, layer);
    e->xScale = e->yScale = 2;
    e->start();
    step(0);
    ASSERT_EQ(e->liveParticles(), 1u);
    // A copy, so the starting values survive the next step.
    auto q0 = e->particles()[0];
    EXPECT_NEAR(std::hypot(q0.vx, q0.vy), 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(q0.sx, 0.5);
    EXPECT_DOUBLE_EQ(q0.sy, 0.1);
    step(100);
    auto q1 = e->particles()[0];
    // Gravity adds 0.01 * 100 ms = 1.0 to the vertical velocity only; x moves by the unchanged vx.
    EXPECT_NEAR(q1.vy, q0.vy + 1.0, 1e-9);
    EXPECT_NEAR(q1.x, q0.x + q0.vx * 100, 1e-9);
    EXPECT_NEAR(q1.rotation, std::atan2(q1.vy, q1.vx) * 180 / M_PI, 1e-9);
}

TEST_F(EmitterTest, SameSeedSameParticles) {
    // Each run builds its own clock, random source and particles, so only the seed can make
    // results differ.
    auto run = [](uint64_t seed) {
        Clock c(true, 0);
        Random r(seed);
        Particles ps(c, r);
        EmitterParams p;
        p.radius = 15;
        auto e = ps.newEmitter(p, newGroup(nullptr));
        e->start();
        for (int i = 0; i < 10; ++i) c.advance(1000.0 / 60), ps.update();
        std::vector<double> xs;
        for (const auto& q : e->particles()) xs.push_back(q.x), xs.push_back(q.vy);
        return xs;
    };
    EXPECT_EQ(run(3), run(3));
    EXPECT_NE(run(3), run(4));
}

TEST_F(EmitterTest, DestroyRemovesAtOnceAndAnEmitterGoesWithItsGroup) {
    EmitterParams p;
    auto a = particles.newEmitter(p, layer);
    auto stage = newGroup(nullptr);
    auto sceneGroup = newGroup(stage.get());
    auto b = particles.newEmitter(p, sceneGroup);
    a->start();
    b->start();
    step(0);
    EXPECT_EQ(particles.liveParticleCount(), 2u);
    a->destroy();
    a->destroy();  // twice is harmless
    EXPECT_EQ(a->liveParticles(), 0u);
    sceneGroup->removeSelf();
    step(16);
    EXPECT_TRUE(b->destroyed());
    // Both emitters have left the list, though a and b can still be queried through the test's own
    // references.
    EXPECT_TRUE(particles.emitters().empty());
    EXPECT_EQ(particles.liveParticleCount(), 0u);
}

}  // namespace
