// The built-in player in real games, headless: 100 seeded games from the start tap to the game's
// end (or ten minutes), in each mode, with the bot playing every block or letting one in ten pass, reporting how many
// times faster than real time the game runs per CPU second and the bot's landings per game; and the cost of one frame's
// physics with 20 blocks.
#include <benchmark/benchmark.h>

#include <ctime>
#include <filesystem>

#include "app/context.h"
#include "app/scene_flow.h"
#include "app/startup.h"
#include "bench/headless_game.h"
#include "game/autoplay.h"
#include "game/blocks.h"
#include "scenes/game_single.h"

namespace {

constexpr int kGames = 100;
constexpr double kLongestGameMs = 600000;

struct GameResult {
    double gameMs = 0;
    int landings = 0;
};

GameResult playOneGame(const std::filesystem::path& dir, int64_t seed, double letPass, const char* mode) {
    const engine::EngineConfig cfg = bench::headlessConfig(seed);
    engine::Engine eng(cfg);
    quillow::AppContext ctx(eng, quillow::Settings{});
    quillow::registerScenes(ctx);
    quillow::Autoplay bot(eng, [&eng] { return bench::runningGame(eng); }, {letPass, static_cast<uint64_t>(seed)});
    quillow::startUp(ctx, {dir.string(), bench::tutorialDoneProfile(mode)});
    GameResult r;
    quillow::GameState* g = nullptr;
    while (r.gameMs < kLongestGameMs) {
        eng.runFor(500);
        r.gameMs += 500;
        if (auto* now = bench::runningGame(eng)) g = now;
        if (!g || bench::runningGame(eng) != g || g->lives.lost) break;  // lost, or the game has moved on
        r.landings = g->line.movingScoreCounter;
    }
    if (g && bench::runningGame(eng) == g) r.landings = g->line.movingScoreCounter;
    return r;
}

void BM_BotGames(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() / "quillow-bench-bot";
    engine::setLogEnabled(false);
    double gameMs = 0, cpuSeconds = 0;
    long landings = 0, games = 0;
    // One player's data folder for all the games. Each starts from the same profile, so its start-up
    // saves the box the last one saved, which is already on the disk: only the first game writes it.
    std::filesystem::remove_all(dir);
    for (auto _ : state) {
        for (int i = 0; i < kGames; ++i) {
            const std::clock_t start = std::clock();
            const GameResult r = playOneGame(dir, 1700000000 + i * 7919, static_cast<double>(state.range(0)) / 100.0,
                                             bench::modeOf(state.range(1)));
            cpuSeconds += static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
            gameMs += r.gameMs;
            landings += r.landings;
            ++games;
        }
    }
    std::filesystem::remove_all(dir);
    state.counters["landings_per_game"] = static_cast<double>(landings) / static_cast<double>(games);
    state.counters["game_s_per_game"] = gameMs / 1000.0 / static_cast<double>(games);
    state.counters["times_real_time_per_cpu_s"] = gameMs / 1000.0 / cpuSeconds;
}
// Arguments: the share of blocks (in percent) the bot lets pass, and the mode (0 standard, 1 colour).
// At 0 it rarely misses, so most games run to the ten-minute limit.
BENCHMARK(BM_BotGames)->Unit(benchmark::kSecond)->Iterations(1)->ArgsProduct({{0, 10}, {0, 1}});

// One frame's physics (step, bodies to objects, collision reports) with 20 blocks on the field
// and both fingers sliding through them.
void BM_PhysicsFrame20Blocks(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() / "quillow-bench-bot-physics";
    std::filesystem::remove_all(dir);
    engine::setLogEnabled(false);
    const engine::EngineConfig cfg = bench::headlessConfig();
    engine::Engine eng(cfg);
    quillow::AppContext ctx(eng, quillow::Settings{});
    quillow::registerScenes(ctx);
    quillow::startUp(ctx, {dir.string(), bench::tutorialDoneProfile()});
    eng.runFor(400);
    eng.input.queueTap(600, 300);
    eng.runFor(100);
    quillow::GameState& g = *bench::runningGame(eng);
    for (auto* t : {&g.timers.addBricksTimer, &g.timers.moveBricksTimer, &g.timers.exploitOneTimer})
        eng.timers.cancel(*t);
    for (int i = 0; i < 20; ++i) {
        const double x = 150 + (i % 10) * 105, y = 40 + (i / 10) * 330;
        quillow::createBlock(ctx, g, x, g.field.palette()[0], 0, 6)->obj->setY(y);
    }
    int frame = 0;
    for (auto _ : state) {
        // The fingers sweep in and out across the rows of blocks.
        const double phase = (frame++ % 120) / 120.0;
        g.field.fingerL->setX(130 + 900 * phase);
        g.field.fingerR->setX(g.field.width - 130 - 900 * phase);
        eng.physics.step(1.0 / 60.0);
        eng.physics.syncObjects();
        eng.physics.deliverCollisions();
    }
    state.counters["blocks"] = static_cast<double>(g.blocks.onField.size());
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_PhysicsFrame20Blocks)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
