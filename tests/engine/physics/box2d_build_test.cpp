// Our build of Box2D (third_party/box2d): Debian's libbox2d2 2.4.1-3 with our rotations, without
// the step timers.
#include <box2d/box2d.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace {

// Massless blocks (given a mass of 1, as our layer does) thrown up, a fast ball, a ground and walls,
// shoved by a static pusher moved with SetTransform: stacking, sliding, turning and a fast body. Returns each
// dynamic body's position, angle and velocities after `frames` steps of 1/60 s at 20/16 iterations.
std::vector<float> stepPushedField(int frames, b2Profile* profile = nullptr) {
    b2World world(b2Vec2(0.0f, 3.2f));
    b2BodyDef groundDef;
    groundDef.position.Set(20.0f, 27.0f);
    b2Body* ground = world.CreateBody(&groundDef);
    b2PolygonShape groundBox;
    groundBox.SetAsBox(20.0f, 0.5f);
    ground->CreateFixture(&groundBox, 0.0f);
    for (const float side : {-20.5f, 20.5f}) {
        b2PolygonShape wall;
        wall.SetAsBox(0.5f, 15.0f, b2Vec2(side, -14.5f), 0.0f);
        ground->CreateFixture(&wall, 0.0f);
    }

    b2BodyDef pusherDef;
    pusherDef.position.Set(2.0f, 20.0f);
    b2Body* pusher = world.CreateBody(&pusherDef);
    b2PolygonShape pusherBox;
    pusherBox.SetAsBox(3.0f, 1.5f);
    pusher->CreateFixture(&pusherBox, 0.0f);

    std::vector<b2Body*> bodies;
    for (int i = 0; i < 12; ++i) {
        b2BodyDef def;
        def.type = b2_dynamicBody;
        def.position.Set(6.0f + 1.7f * float(i % 6), 26.0f - 1.3f * float(i / 6));
        def.linearVelocity.Set(0.0f, -2.0f - 0.25f * float(i));
        def.angularVelocity = 0.1f * float(i - 6);
        def.linearDamping = 0.5f;
        def.allowSleep = false;  // rising blocks never sleep in the game
        b2Body* b = world.CreateBody(&def);
        b2PolygonShape box;
        box.SetAsBox(0.8f, 0.6f);
        b2FixtureDef fd;
        fd.shape = &box;
        fd.friction = 0.3f;
        fd.restitution = 0.2f;
        b->CreateFixture(&fd);
        b2MassData unit{1.0f, b2Vec2(0.0f, 0.0f), 1.0f / 3.0f};
        b->SetMassData(&unit);
        bodies.push_back(b);
    }
    b2BodyDef ballDef;
    ballDef.type = b2_dynamicBody;
    ballDef.bullet = true;
    ballDef.allowSleep = false;
    ballDef.position.Set(30.0f, 10.0f);
    ballDef.linearVelocity.Set(-40.0f, 25.0f);
    b2Body* ball = world.CreateBody(&ballDef);
    b2CircleShape circle;
    circle.m_radius = 0.4f;
    ball->CreateFixture(&circle, 1.0f);
    bodies.push_back(ball);

    for (int f = 0; f < frames; ++f) {
        const float x = 2.0f + 0.05f * float(f % 400);  // slides right, then jumps back
        pusher->SetTransform(b2Vec2(x, 20.0f + 4.0f * std::sin(0.02f * float(f))), 0.0f);
        world.Step(1.0f / 60.0f, 20, 16);
    }
    if (profile) *profile = world.GetProfile();
    std::vector<float> state;
    for (const b2Body* b : bodies) {
        const b2Vec2 p = b->GetPosition(), v = b->GetLinearVelocity();
        state.insert(state.end(), {p.x, p.y, b->GetAngle(), v.x, v.y, b->GetAngularVelocity()});
    }
    return state;
}

}  // namespace

// Stepped with Debian's libbox2d2 2.4.1-3's flags (x86-64, the build this game was tuned on), bit
// for bit, with the one difference in the library's arithmetic that we made: rotations through the
// game's own sine and cosine (engine/core/det_math.h; glibc's sinf is a last bit away for about one
// angle in a thousand, which this turning field meets; the game's blocks never turn). A change of
// Box2D's compiler flags that changes its arithmetic (fused multiply-adds from an
// -march, -ffast-math, another rounding) changes these, and with them every game's trace.
TEST(Box2DBuild, StepsBitForBitWithDebiansFlags) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the reference values were stepped on x86-64";
#endif
    // Per body: x, y, angle, velocity x, y, angular velocity, after 900 frames.
    const std::vector<float> expected = {
        0x1.414d48p+2f, 0x1.9e2902p+4f, 0x1.1ee9c2p-20f,  -0x1.7fff8cp-30f, 0x1.5e2428p-28f,  -0x1.7b647ap-27f,
        0x1.083896p+3f, 0x1.9e21d8p+4f, -0x1.da546ep-10f, -0x1.b9bcb8p-30f, -0x1.9f2a2p-28f,  -0x1.716bcep-29f,
        0x1.47342ap+3f, 0x1.9e247cp+4f, -0x1.ab7776p-11f, 0x1.3cfcd2p-26f,  0x1.80067p-27f,   -0x1.71e09p-28f,
        0x1.7b74a2p+3f, 0x1.9e215p+4f,  -0x1.321abep-9f,  0x1.bc005cp-25f,  -0x1.f58e4p-30f,  0x1.cdcdep-27f,
        0x1.f23686p+3f, 0x1.9e2902p+4f, 0x1.ca58f8p-21f,  -0x1.27fffep-29f, 0x1.f9a008p-29f,  -0x1.f7c7bep-29f,
        0x1.2cd066p+4f, 0x1.9e29p+4f,   0x1.1fb7a6p-20f,  -0x1.ffff6ap-33f, -0x1.07fff8p-30f, -0x1.0d701ep-31f,
        0x1.a8cf68p+2f, 0x1.9e19f4p+4f, -0x1.0741dcp-11f, -0x1.8643bcp-30f, -0x1.c4483p-30f,  -0x1.5b430cp-29f,
        0x1.830436p+3f, 0x1.8aa32ep+4f, 0x1.ea2312p-13f,  0x1.6f5362p-25f,  0x1.f81c7cp-30f,  0x1.22769p-29f,
        0x1.4c7eb2p+3f, 0x1.8aabcap+4f, -0x1.56e29p-12f,  0x1.e75836p-25f,  0x1.4fad4cp-25f,  0x1.697f8p-25f,
        0x1.afbdc4p+3f, 0x1.9e29p+4f,   0x1.b453ecp-19f,  0x1.16c9d4p-32f,  0x1.40f2a8p-27f,  0x1.47f824p-30f,
        0x1.b21aecp+3f, 0x1.87853ap+4f, 0x1.922046p+0f,   -0x1.0000d4p-31f, 0x1.3fffc6p-27f,  -0x1.94eb9p-33f,
        0x1.12f8a6p+4f, 0x1.9e2902p+4f, 0x1.b53a44p-21f,  -0x1.c0004ap-32f, 0x1.4bfefcp-34f,  -0x1.b29ac8p-31f,
        0x1.9fba78p-2f, 0x1.a17ce2p+4f, -0x1.12aa24p+6f,  0x1.90862cp-25f,  0x0p+0f,          0x1.f688c8p-24f};
    const std::vector<float> state = stepPushedField(900);
    ASSERT_EQ(state.size(), expected.size());
    for (size_t i = 0; i < state.size(); ++i) {
        EXPECT_EQ(state[i], expected[i]) << "body " << i / 6 << ", value " << i % 6;
    }
}

// The timers read no clock: a step's profile stays 0, however long the step or the wait.
TEST(Box2DBuild, StepTimersAreCompiledOut) {
    b2Timer timer;
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    EXPECT_EQ(timer.GetMilliseconds(), 0.0f);
    b2Profile profile{};
    profile.step = -1.0f;
    stepPushedField(60, &profile);
    EXPECT_EQ(profile.step, 0.0f);
    EXPECT_EQ(profile.solve, 0.0f);
    EXPECT_EQ(profile.collide, 0.0f);
}
