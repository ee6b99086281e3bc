#include "engine/physics/physics.h"

#include <box2d/box2d.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <stdexcept>
#include <tuple>

namespace engine {
namespace {

constexpr double kStep = 1.0 / 60.0;

// A world set up as the game sets it, with helpers for a block and a two-part pusher.
class PhysicsTest : public ::testing::Test {
protected:
    void SetUp() override {
        physics.setGravity(0, 200);
        physics.setIterations(20, 16);
        physics.start();
        physics.addCollisionListener([this](const CollisionEvent& e) { events.push_back(e); });
    }

    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            physics.step(kStep);
            physics.syncObjects();
            physics.deliverCollisions();
        }
    }

    // A block as the game makes one: 102 x 117, anchored at its top centre, density 0,
    // no gravity, fixed rotation, damped.
    ObjectRef addBlock(double x, double y, double damping = 6) {
        auto block = newRect(nullptr, x, y, 102, 117);
        block->anchorY = 0;
        block->name = "block";
        Body* b = physics.addBody(block, BodyType::Dynamic);
        b->setGravityScale(0);
        b->setFixedRotation(true);
        b->setLinearDamping(damping);
        return block;
    }

    // A static 200 x 100 pusher whose right edge is its anchor, made of an upper and a lower half,
    // so that a block it meets head-on touches both fixtures.
    ObjectRef addPusher(double x, double y) {
        auto pusher = newRect(nullptr, x, y, 200, 100);
        pusher->anchorX = 1;
        pusher->name = "pusher";
        FixtureDef upper, lower;
        upper.vertices = {{-100, -50}, {100, -50}, {100, 0}, {-100, 0}};
        lower.vertices = {{-100, 0}, {100, 0}, {100, 50}, {-100, 50}};
        physics.addBody(pusher, BodyType::Static, {upper, lower});
        return pusher;
    }

    // Slides an object's x to `to` in equal steps, one per frame, as a tween would.
    void slide(const ObjectRef& obj, double to, int n) {
        double from = obj->x();
        for (int i = 1; i <= n; ++i) {
            obj->setX(from + (to - from) * i / n);
            frames(1);
        }
    }

    // Reports per (phase, pusher fixture) for contacts between `a` and the pusher `p`.
    std::map<std::pair<Phase, int>, int> countsFor(const ObjectRef& a, const ObjectRef& p) const {
        std::map<std::pair<Phase, int>, int> n;
        for (const auto& e : events) {
            if (e.object1 == a && e.object2 == p) ++n[{e.phase, e.fixtureIndex2}];
            if (e.object2 == a && e.object1 == p) ++n[{e.phase, e.fixtureIndex1}];
        }
        return n;
    }

    Physics physics;
    std::vector<CollisionEvent> events;
};

using Counts = std::map<std::pair<Phase, int>, int>;
const Counts kBothBeganAndEnded = {
    {{Phase::Began, 0}, 1}, {{Phase::Began, 1}, 1}, {{Phase::Ended, 0}, 1}, {{Phase::Ended, 1}, 1}};
const Counts kBothBegan = {{{Phase::Began, 0}, 1}, {{Phase::Began, 1}, 1}};

TEST_F(PhysicsTest, MovingStaticBodyPushesMasslessBlockWithOneReportPerFixturePair) {
    auto block = addBlock(400, 300);  // spans x 349..451, y 300..417
    auto pusher = addPusher(200, 358.5);
    EXPECT_DOUBLE_EQ(block->body()->b2()->GetMass(), 1.0);

    slide(pusher, 500, 60);
    EXPECT_GT(block->x(), 540);       // shoved ahead of the pusher's edge at 500
    EXPECT_NEAR(block->y(), 300, 1);  // both halves push alike, so it goes straight
    slide(pusher, 200, 10);
    frames(30);
    double restX = block->x();
    EXPECT_GT(restX, 540);  // pushed by position only: no velocity left to carry it back
    frames(30);
    EXPECT_NEAR(block->x(), restX, 0.5);

    EXPECT_EQ(countsFor(block, pusher), kBothBeganAndEnded);
}

TEST_F(PhysicsTest, SleepingBlockIsStillPushed) {
    auto block = addBlock(400, 300);
    auto pusher = addPusher(200, 358.5);
    frames(180);  // long enough for Box2D to put the resting block to sleep
    ASSERT_FALSE(block->body()->b2()->IsAwake());
    slide(pusher, 450, 30);
    EXPECT_GT(block->x(), 490);
}

// Every way of taking a body away while it touches reports "ended" for each fixture pair, once.
TEST_F(PhysicsTest, RemovingATouchingBodyReportsEnded) {
    struct Case {
        const char* name;
        bool removeBlock;
        std::function<void(Physics&, DisplayObject&)> remove;
    };
    const std::vector<Case> cases = {
        {"removeSelf of the block", true, [](Physics&, DisplayObject& o) { o.removeSelf(); }},
        {"removeBody of the block", true, [](Physics& p, DisplayObject& o) { p.removeBody(&o); }},
        {"removeSelf of the pusher", false, [](Physics&, DisplayObject& o) { o.removeSelf(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        auto block = addBlock(400, 300);
        auto pusher = addPusher(200, 358.5);
        slide(pusher, 380, 20);
        ASSERT_EQ(countsFor(block, pusher), kBothBegan);

        auto& gone = c.removeBlock ? *block : *pusher;
        c.remove(physics, gone);
        EXPECT_EQ(gone.body(), nullptr);
        frames(5);
        EXPECT_EQ(countsFor(block, pusher), kBothBeganAndEnded);
        physics.removeBody(block.get());
        physics.removeBody(pusher.get());
        EXPECT_EQ(physics.bodyCount(), 0u);
    }
}

TEST_F(PhysicsTest, RemovingBodiesInsideAListenerIsSafe) {
    auto block = addBlock(400, 300);
    auto other = addBlock(700, 300);
    auto pusher = addPusher(200, 358.5);
    physics.addCollisionListener([&](const CollisionEvent& e) {
        if (e.phase != Phase::Began) return;
        // Both objects go at the first report; the second "began" is already queued.
        e.object1->removeSelf();
        e.object2->removeSelf();
        other->removeSelf();
    });
    slide(pusher, 400, 20);
    EXPECT_EQ(physics.bodyCount(), 0u);
    EXPECT_EQ(countsFor(block, pusher), kBothBeganAndEnded);  // the endings came in the same delivery
    frames(10);
    EXPECT_EQ(countsFor(block, pusher), kBothBeganAndEnded);
}

TEST_F(PhysicsTest, StoppingTheWorldInsideAListenerEndsReports) {
    auto block = addBlock(400, 300);
    auto pusher = addPusher(200, 358.5);
    int calls = 0;
    physics.addCollisionListener([&](const CollisionEvent&) {
        ++calls;
        physics.stop();
    });
    slide(pusher, 400, 20);
    EXPECT_EQ(calls, 1);  // the second "began" was queued but the world had stopped
    EXPECT_FALSE(physics.running());
    EXPECT_EQ(block->body(), nullptr);
    EXPECT_EQ(pusher->body(), nullptr);
    block->setX(10);  // objects of a stopped world move freely
    block->removeSelf();
}

TEST_F(PhysicsTest, ForcesAndImpulsesMoveMasslessBody) {
    auto block = addBlock(400, 300, 0);
    Body* b = block->body();
    b->applyForce(400, 0);  // 400 N on 1 kg for 1/60 s: 6.67 m/s, 200 units/s
    frames(1);
    double vx, vy;
    b->getLinearVelocity(vx, vy);
    EXPECT_NEAR(vx, 200, 0.01);
    EXPECT_NEAR(vy, 0, 1e-9);
    b->applyLinearImpulse(0, -1);  // 1 N s on 1 kg: 1 m/s up
    b->getLinearVelocity(vx, vy);
    EXPECT_NEAR(vy, -30, 0.01);
}

TEST_F(PhysicsTest, VelocitiesAreInContentUnitsPerSecond) {
    auto block = addBlock(100, 100, 0);
    Body* b = block->body();
    b->setLinearVelocity(90, -30);
    frames(60);
    EXPECT_NEAR(block->x(), 190, 0.1);
    EXPECT_NEAR(block->y(), 70, 0.1);

    block->setX(500);  // the game moves the object: the body follows, keeping its speed
    frames(30);
    EXPECT_NEAR(block->x(), 545, 0.1);
    double vx, vy;
    b->getLinearVelocity(vx, vy);
    EXPECT_NEAR(vx, 90, 1e-3);
    EXPECT_NEAR(vy, -30, 1e-3);

    b->setAngularVelocity(90);
    EXPECT_NEAR(b->angularVelocity(), 90, 1e-3);
}

TEST_F(PhysicsTest, GravityScaleZeroAndFixedRotationHold) {
    auto floating = addBlock(900, 0);
    auto falling = newRect(nullptr, 1100, 0, 50, 50);
    physics.addBody(falling, BodyType::Dynamic);
    frames(60);
    EXPECT_NEAR(floating->y(), 0, 1e-3);
    double vx, vy;
    falling->body()->getLinearVelocity(vx, vy);
    EXPECT_NEAR(vy, 200, 0.5);  // one second at 200 units/s^2

    // A pusher catching only the top corner turns a free block but not a fixed one.
    auto fixed = addBlock(400, 300, 0);
    auto free = addBlock(400, 600, 0);
    free->body()->setFixedRotation(false);
    EXPECT_DOUBLE_EQ(fixed->body()->b2()->GetMass(), 1.0);  // fixed rotation keeps the unit mass
    EXPECT_DOUBLE_EQ(free->body()->b2()->GetMass(), 1.0);
    auto hitTop = addPusher(250, 260);  // spans y 210..310: the top 10 units of the fixed block
    auto hitFree = addPusher(250, 560);
    fixed->body()->applyTorque(50);
    slide(hitTop, 420, 40);
    slide(hitFree, 420, 40);
    EXPECT_EQ(fixed->rotation, 0);
    EXPECT_GT(std::abs(free->rotation), 1);
}

// The body's origin is the middle of the object's rectangle whatever its anchor and rotation, and
// syncing a body at rest hands the object back the position it had.
TEST_F(PhysicsTest, BodyOriginIsTheRectangleCentre) {
    using Row = std::tuple<double, double, double, double, double>;  // anchorX, anchorY, rotation, cx, cy
    const double r = std::sqrt(0.5);
    const std::vector<Row> rows = {
        {0.5, 0.5, 0, 100, 100},
        {0.5, 0, 0, 100, 115},  // top centre, 60 x 30 rectangle
        {1, 0.5, 0, 70, 100},   // right middle
        {0, 0, 90, 85, 130},    // top left, turned a quarter clockwise
        {0, 0, 45, 100 + r * 15, 100 + r * 45},
    };
    physics.setGravity(0, 0);
    for (const auto& [ax, ay, rot, cx, cy] : rows) {
        SCOPED_TRACE(testing::Message() << ax << "," << ay << "," << rot);
        auto obj = newRect(nullptr, 100, 100, 60, 30);
        obj->anchorX = ax;
        obj->anchorY = ay;
        obj->rotation = rot;
        Body* b = physics.addBody(obj, BodyType::Dynamic);
        b2Vec2 p = b->b2()->GetPosition();
        EXPECT_NEAR(p.x * kPixelsPerMetre, cx, 1e-3);
        EXPECT_NEAR(p.y * kPixelsPerMetre, cy, 1e-3);
        frames(1);
        EXPECT_NEAR(obj->x(), 100, 1e-3);
        EXPECT_NEAR(obj->y(), 100, 1e-3);
        EXPECT_NEAR(obj->rotation, rot, 1e-3);
        physics.removeBody(obj.get());
    }
}

TEST_F(PhysicsTest, BadFixturesAreRefusedWithoutAChange) {
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> vertices;
    };
    const std::vector<Case> cases = {
        {"two points", {{0, 0}, {10, 0}}},
        {"nine points", {{0, 0}, {1, 0}, {2, 0.1}, {3, 0.3}, {4, 1}, {4, 2}, {3, 3}, {1, 3}, {0, 2}}},
        {"not convex", {{0, 0}, {10, 0}, {2, 2}, {0, 10}}},
        {"no area", {{0, 0}, {10, 0}, {20, 0}}},
    };
    auto obj = newRect(nullptr, 100, 100, 60, 30);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureDef fd;
        fd.vertices = c.vertices;
        EXPECT_THROW(physics.addBody(obj, BodyType::Dynamic, {FixtureDef{}, fd}), std::invalid_argument);
        EXPECT_EQ(obj->body(), nullptr);
        EXPECT_EQ(physics.bodyCount(), 0u);
    }
    auto flat = newRect(nullptr, 100, 100, 60, 0);
    EXPECT_THROW(physics.addBody(flat, BodyType::Static), std::invalid_argument);
}

// A sensor reports overlap but pushes nothing; a filter that excludes the other side reports
// nothing and lets it through.
TEST_F(PhysicsTest, SensorsAndFiltersShapeContacts) {
    struct Case {
        const char* name;
        FixtureDef wall;
        int reports;
    };
    FixtureDef sensor, masked, otherGroup;
    sensor.isSensor = true;
    masked.filter = {2, 0xFFFF & ~1, 0};  // does not collide with category 1, the block's
    otherGroup.filter = {1, 0xFFFF, -3};  // same negative group as the block: never collides
    const std::vector<Case> cases = {{"sensor", sensor, 2}, {"mask", masked, 0}, {"group", otherGroup, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        auto block = newRect(nullptr, 400, 300, 102, 117);
        FixtureDef blockFixture;
        blockFixture.filter.groupIndex = -3;
        Body* b = physics.addBody(block, BodyType::Dynamic, {blockFixture});
        b->setGravityScale(0);
        auto wall = newRect(nullptr, 200, 300, 100, 200);
        physics.addBody(wall, BodyType::Static, {c.wall});
        slide(wall, 400, 20);
        slide(wall, 700, 20);
        EXPECT_NEAR(block->x(), 400, 1e-3);
        EXPECT_EQ(int(events.size()), c.reports);
        physics.removeBody(block.get());
        physics.removeBody(wall.get());
    }
}

TEST_F(PhysicsTest, DroppedObjectTakesItsBodyAlong) {
    auto pusher = addPusher(200, 358.5);
    {
        auto block = addBlock(400, 300);
        slide(pusher, 380, 20);
        ASSERT_EQ(physics.bodyCount(), 2u);
        events.clear();  // reports hold their objects
    }                    // last reference gone without removeSelf
    frames(2);
    EXPECT_EQ(physics.bodyCount(), 1u);
    slide(pusher, 600, 10);
}

}  // namespace
}  // namespace engine
