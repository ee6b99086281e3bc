// One engine frame without drawing: 1,000 display objects, 200 running tweens, 50 timers.
#include <benchmark/benchmark.h>

#include "engine/engine.h"

namespace {

void BM_EngineFrame(benchmark::State& state) {
    engine::EngineConfig cfg;
    cfg.headless = true;
    cfg.render = false;
    // A fixed wall clock start gives each run the same starting time.
    cfg.wallStartSeconds = 1'700'000'000;
    engine::Engine eng(cfg);
    engine::setLogEnabled(false);

    std::vector<engine::ObjectRef> objects;
    // Ten groups of 100 rectangles make the 1,000 objects, one row per group, 80 units apart.
    for (int g = 0; g < 10; ++g) {
        auto group = engine::newGroup(eng.stage.scenes.get());
        for (int i = 0; i < 100; ++i) {
            objects.push_back(engine::newRect(group.get(), 12.0 * i, 80.0 * g, 10, 10));
        }
    }
    for (int i = 0; i < 200; ++i) {
        engine::TweenParams p;
        p.x = 1200;
        p.alpha = 0.2;
        p.rotation = 360;
        p.time = 1e12;  // runs for the whole benchmark
        p.transition = engine::easing::inOutSine;
        // Every fifth object gets a tween, indices 0 to 995, so the load spreads evenly at 20 per
        // group.
        eng.transition.to(objects[static_cast<size_t>(i * 5)], p);
    }
    int fired = 0;
    for (int i = 0; i < 50; ++i)
        eng.timers.performWithDelay(
            8 + 20.0 * i, [&fired] { ++fired; }, 0);

    // Only this loop is timed; the scene above is built once per run and carries over from frame
    // to frame.
    for (auto _ : state) eng.frame();
    benchmark::DoNotOptimize(fired);
    // Read after the loop, these counts show whether the tweens and timers were still active at
    // the end.
    state.counters["tweens"] = static_cast<double>(eng.transition.activeCount());
    state.counters["timers"] = static_cast<double>(eng.timers.activeCount());
}
BENCHMARK(BM_EngineFrame)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
