// Two minutes of play, headless: a normal game started by a tap, blocks spawning and rising with
// their trails, nobody touching them. Reports how many times faster than real time it runs and the
// process's peak memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>

#include "app/context.h"
#include "app/scene_flow.h"
#include "app/startup.h"
#include "bench/headless_game.h"

namespace {

constexpr double kPlayMs = 120000;

void BM_HeadlessPlayTwoMinutes(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() / "quillow-bench-play";
    std::filesystem::remove_all(dir);
    engine::setLogEnabled(false);
    double gameMs = 0;
    for (auto _ : state) {
        const engine::EngineConfig cfg = bench::headlessConfig();
        engine::Engine eng(cfg);
        quillow::AppContext ctx(eng, quillow::Settings{});
        quillow::registerScenes(ctx);
        quillow::startUp(ctx, {dir.string(), bench::tutorialDoneProfile()});
        eng.runFor(300);
        eng.input.queueTap(600, 300);
        eng.runFor(kPlayMs);
        gameMs += kPlayMs + 300;
        benchmark::DoNotOptimize(eng.frameCount());
    }
    std::filesystem::remove_all(dir);
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    state.counters["game_ms_per_s"] = benchmark::Counter(gameMs, benchmark::Counter::kIsRate);
    state.counters["times_real_time"] = benchmark::Counter(gameMs / 1000.0, benchmark::Counter::kIsRate);
    state.counters["peak_rss_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_HeadlessPlayTwoMinutes)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
