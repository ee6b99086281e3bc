// One frame's physics during play: step at 20/16 iterations, bodies to objects, collision reports.
// N rising blocks (density 0, no gravity, fixed rotation, damped) and two fingers, static bodies
// of two fixtures each, sliding in and out across the field so that they keep shoving blocks.
#include <benchmark/benchmark.h>
#include <box2d/box2d.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "engine/physics/physics.h"

namespace {

using namespace engine;

constexpr double kW = 1200, kH = 800;

std::vector<FixtureDef> fingerShape(double side) {  // side: +1 tip points right, -1 left
    FixtureDef tip, shaft;
    for (auto [x, y] : {std::pair{599.0, 38.5}, {599, -38.5}, {801, -53.5}, {801, 53.5}})
        tip.vertices.emplace_back(side * x, y);
    for (auto [x, y] : {std::pair{-801.0, 38.5}, {-801, -38.5}, {599, -38.5}, {599, 38.5}})
        shaft.vertices.emplace_back(side * x, y);
    return {tip, shaft};
}

struct Field {
    Physics physics;
    std::vector<ObjectRef> blocks;
    ObjectRef left, right;
    int reports = 0;
    int frame = 0;

    explicit Field(int n) {
        physics.setGravity(0, 200);
        physics.setIterations(20, 16);
        physics.start();
        physics.addCollisionListener([this](const CollisionEvent&) { ++reports; });
        for (int i = 0; i < n; ++i) {
            auto b = newRect(nullptr, 150 + (i % 8) * 120, kH - (i / 8) * 260 - 40 * (i % 3), 102, 117);
            b->anchorY = 0;
            Body* body = physics.addBody(b, BodyType::Dynamic);
            body->setGravityScale(0);
            body->setFixedRotation(true);
            body->setLinearDamping(6);
            blocks.push_back(b);
        }
        left = newRect(nullptr, 130, kH / 2, 1602, 77);
        left->anchorX = 1;
        physics.addBody(left, BodyType::Static, fingerShape(1));
        right = newRect(nullptr, kW - 130, kH / 2, 1602, 77);
        right->anchorX = 0;
        physics.addBody(right, BodyType::Static, fingerShape(-1));
    }

    // What the rest of a frame does to the bodies: blocks rise, fingers follow their slides.
    void move() {
        for (auto& b : blocks) b->setY(b->y() < -120 ? kH : b->y() - 5);
        double reach = 0.5 - 0.5 * std::cos(frame * 2 * 3.14159265 / 180);  // in and out over 3 s
        left->setX(130 + reach * (kW / 2 - 130));
        right->setX(kW - 130 - reach * (kW / 2 - 130));
        ++frame;
    }

    void physicsFrame() {
        physics.step(1.0 / 60.0);
        physics.syncObjects();
        physics.deliverCollisions();
    }
};

void BM_PhysicsFrame(benchmark::State& state) {
    Field field(int(state.range(0)));
    for (int i = 0; i < 120; ++i) {  // let the field settle into play
        field.move();
        field.physicsFrame();
    }
    field.reports = 0;
    // Moving the bodies is timed too: following their objects costs Box2D work every frame.
    for (auto _ : state) {
        field.move();
        field.physicsFrame();
    }
    state.counters["reports/frame"] = benchmark::Counter(field.reports, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PhysicsFrame)->Arg(5)->Arg(10)->Arg(20)->Unit(benchmark::kMicrosecond);

// The same field with nothing moving but every block kept awake, as rising blocks always are:
// the cost of the step itself.
void BM_PhysicsStepAtRest(benchmark::State& state) {
    Field field(int(state.range(0)));
    for (auto _ : state) {
        for (auto& b : field.blocks) b->body()->setAwake(true);
        field.physicsFrame();
    }
}
BENCHMARK(BM_PhysicsStepAtRest)->Arg(5)->Arg(10)->Arg(20)->Unit(benchmark::kMicrosecond);

// The same field built on Box2D alone, as a program without our layer would write it: the same
// bodies, fixtures, mass, damping and iterations, the same moves by SetTransform, contacts queued
// in the listener and read after the step, positions read back from every dynamic body.
struct Box2DField : b2ContactListener {
    b2World world{b2Vec2(0, float(200 / kPixelsPerMetre))};
    std::vector<b2Body*> blocks;
    b2Body *left = nullptr, *right = nullptr;
    std::vector<std::pair<b2Fixture*, b2Fixture*>> began, ended;
    std::vector<b2Vec2> read;
    int reports = 0, frame = 0;

    static b2Vec2 metres(double x, double y) { return {float(x / kPixelsPerMetre), float(y / kPixelsPerMetre)}; }

    b2Body* finger(double side, double x) {
        b2BodyDef def;
        def.position = metres(x - side * 801, kH / 2);  // the body sits at the finger object's centre
        b2Body* b = world.CreateBody(&def);
        for (const auto& fd : fingerShape(side)) {
            std::vector<b2Vec2> pts;
            for (const auto& [vx, vy] : fd.vertices) pts.push_back(metres(vx, vy));
            b2PolygonShape shape;
            shape.Set(pts.data(), int(pts.size()));
            b2FixtureDef f;
            f.shape = &shape;
            f.friction = 0;
            b->CreateFixture(&f);
        }
        return b;
    }

    explicit Box2DField(int n) {
        world.SetContactListener(this);
        for (int i = 0; i < n; ++i) {
            const double x = 150 + (i % 8) * 120, y = kH - (i / 8) * 260 - 40 * (i % 3);
            b2BodyDef def;
            def.type = b2_dynamicBody;
            def.position = metres(x, y + 117 / 2.0);
            def.gravityScale = 0;
            def.fixedRotation = true;
            def.linearDamping = 6;
            b2Body* b = world.CreateBody(&def);
            b2PolygonShape box;
            box.SetAsBox(float(51 / kPixelsPerMetre), float(58.5 / kPixelsPerMetre));
            b2FixtureDef f;
            f.shape = &box;
            f.density = 0;
            f.friction = 0;
            b->CreateFixture(&f);
            b2MassData unit;
            unit.mass = 1;
            unit.center.SetZero();
            unit.I = 1;
            b->SetMassData(&unit);
            blocks.push_back(b);
        }
        left = finger(1, 130);
        right = finger(-1, kW - 130);
        read.resize(blocks.size());
    }

    void BeginContact(b2Contact* c) override { began.emplace_back(c->GetFixtureA(), c->GetFixtureB()); }
    void EndContact(b2Contact* c) override { ended.emplace_back(c->GetFixtureA(), c->GetFixtureB()); }

    void move() {
        for (b2Body* b : blocks) {
            const b2Vec2 p = b->GetPosition();
            const double y = p.y * kPixelsPerMetre - 117 / 2.0;  // the top edge, where the game keeps a block
            b->SetTransform(b2Vec2(p.x, metres(0, (y < -120 ? kH : y - 5) + 117 / 2.0).y), 0);
            b->SetAwake(true);
        }
        double reach = 0.5 - 0.5 * std::cos(frame * 2 * 3.14159265 / 180);
        left->SetTransform(metres(130 + reach * (kW / 2 - 130) - 801, kH / 2), 0);
        right->SetTransform(metres(kW - 130 - reach * (kW / 2 - 130) + 801, kH / 2), 0);
        ++frame;
    }

    void physicsFrame() {
        world.Step(1.0f / 60.0f, 20, 16);
        for (size_t i = 0; i < blocks.size(); ++i) read[i] = blocks[i]->GetPosition();
        reports += int(began.size() + ended.size());
        began.clear();
        ended.clear();
    }
};

double percentile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

// Our layer and Box2D alone on the same field, frame by frame in turn, so the machine's noise
// falls on both alike; reports each one's median and 99th percentile frame in microseconds.
void BM_OurLayerBesideBox2DAlone(benchmark::State& state) {
    const int n = int(state.range(0));
    Field ours(n);
    Box2DField alone(n);
    for (int i = 0; i < 120; ++i) {
        ours.move();
        ours.physicsFrame();
        alone.move();
        alone.physicsFrame();
    }
    std::vector<double> oursUs, aloneUs;
    using Clock = std::chrono::steady_clock;
    auto us = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double, std::micro>(b - a).count();
    };
    auto timed = [&](auto& field, std::vector<double>& out) {
        const auto t0 = Clock::now();
        field.move();
        field.physicsFrame();
        out.push_back(us(t0, Clock::now()));
    };
    bool oursFirst = true;  // taking turns at going first, so neither always finds the cache warm
    for (auto _ : state) {
        if (oursFirst) {
            timed(ours, oursUs);
            timed(alone, aloneUs);
        } else {
            timed(alone, aloneUs);
            timed(ours, oursUs);
        }
        oursFirst = !oursFirst;
    }
    const double p99Ours = percentile(oursUs, 0.99), p99Alone = percentile(aloneUs, 0.99);
    state.counters["ours_p50_us"] = percentile(oursUs, 0.5);
    state.counters["ours_p99_us"] = p99Ours;
    state.counters["box2d_p50_us"] = percentile(aloneUs, 0.5);
    state.counters["box2d_p99_us"] = p99Alone;
    state.counters["p99_ratio"] = p99Alone > 0 ? p99Ours / p99Alone : 0;
    state.counters["ours_reports/frame"] = double(ours.reports) / double(oursUs.size());
    state.counters["box2d_reports/frame"] = double(alone.reports) / double(aloneUs.size());
}
BENCHMARK(BM_OurLayerBesideBox2DAlone)->Arg(5)->Arg(10)->Arg(20)->Unit(benchmark::kMicrosecond)->Iterations(20000);

}  // namespace

BENCHMARK_MAIN();
