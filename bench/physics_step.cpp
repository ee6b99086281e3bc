// One frame's physics during play: step at 20/16 iterations, bodies to objects, collision reports.
// N rising blocks (density 0, no gravity, fixed rotation, damped) and two fingers, static bodies
// of two fixtures each, sliding in and out across the field so that they keep shoving blocks.
#include <benchmark/benchmark.h>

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

}  // namespace

BENCHMARK_MAIN();
