// Our build of Box2D (third_party/box2d): the same physics as Debian's libbox2d2 2.4.1-3, without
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

// Stepped with Debian's libbox2d2 2.4.1-3 (x86-64, the build this game was tuned on), bit for bit.
// A change of Box2D's compiler flags that changes its arithmetic (fused multiply-adds from an
// -march, -ffast-math, another rounding) changes these, and with them every game's trace.
TEST(Box2DBuild, StepsBitForBitAsDebiansLibrary) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the reference values were stepped on x86-64";
#endif
    // Per body: x, y, angle, velocity x, y, angular velocity, after 900 frames.
    const std::vector<float> expected = {
        0x1.414d38p+2f, 0x1.9e2902p+4f, 0x1.23a924p-20f,  -0x1.7fff34p-31f, 0x1.a1350cp-28f,  -0x1.54063p-30f,
        0x1.08389p+3f,  0x1.9e21d8p+4f, -0x1.da2cecp-10f, 0x1.ea7924p-31f,  0x1.b159ap-28f,   -0x1.94adbcp-29f,
        0x1.472ebp+3f,  0x1.9e24ep+4f,  -0x1.a4617ap-11f, -0x1.0b9004p-27f, -0x1.7fb438p-27f, -0x1.01997p-28f,
        0x1.7b70a6p+3f, 0x1.9e2146p+4f, -0x1.33aac6p-9f,  -0x1.00643ap-26f, 0x1.f2692p-30f,   0x1.2fda9p-29f,
        0x1.f2382ap+3f, 0x1.9e2902p+4f, 0x1.d6c5b8p-21f,  -0x1.a00008p-31f, 0x1.130006p-28f,  -0x1.c2ec7ep-30f,
        0x1.2cd138p+4f, 0x1.9e29p+4f,   0x1.1ab46ap-20f,  -0x1.0000a2p-32f, -0x1.a8002cp-30f, -0x1.17221ap-31f,
        0x1.a8cf5ap+2f, 0x1.9e19f4p+4f, -0x1.076526p-11f, 0x1.156182p-29f,  0x1.23c558p-30f,  0x1.87cccp-34f,
        0x1.830b5ep+3f, 0x1.8aa20ep+4f, -0x1.a01292p-9f,  -0x1.7c1ccep-25f, 0x1.403e8cp-26f,  -0x1.300234p-25f,
        0x1.4c810cp+3f, 0x1.8aab2ep+4f, -0x1.a8efb2p-12f, -0x1.8b622p-26f,  -0x1.0fc57ep-25f, -0x1.7a5c84p-26f,
        0x1.afbb92p+3f, 0x1.9e29p+4f,   0x1.9c20dcp-19f,  0x1.6000dcp-29f,  0x1.f5b93ap-46f,  0x1.e3297ap-29f,
        0x1.b21fb4p+3f, 0x1.87853ap+4f, 0x1.92204ep+0f,   0x1.fffe4cp-30f,  0x1.7fff8p-28f,   -0x1.98990ep-29f,
        0x1.12f978p+4f, 0x1.9e2902p+4f, 0x1.c7e6e8p-21f,  -0x1.8fffd4p-30f, 0x1.b8001cp-31f,  -0x1.3f0c86p-29f,
        0x1.9fb86p-2f,  0x1.a17ce2p+4f, -0x1.12aa26p+6f,  0x1.8f01f2p-25f,  0x0p+0f,          0x1.f4a1acp-24f};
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
