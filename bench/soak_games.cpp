// Memory over many consecutive games in one process, played the way a person plays them: the bot
// plays a game, the results screen comes up, a tap on its play-again button starts the next game
// (through the challenge panel when one waits). One engine for the whole run, as in the real game,
// which rebuilds the scenes and not the engine. Reports resident memory after game 10, 100 and
// the last one (QUILLOW_SOAK_GAMES, default 1000), and how many games were played.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/context.h"
#include "app/scene_flow.h"
#include "app/startup.h"
#include "bench/headless_game.h"
#include "game/autoplay.h"
#include "scenes/game_single.h"

namespace {

constexpr double kStepMs = 100;
constexpr double kLongestVisitMs = 600000;  // a game or a results screen that lasts longer is stuck

double residentMB() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Bytes the allocator has handed out and not had back: finer than resident memory, which moves in
// pages and keeps freed memory.
double heapInUseMB() { return static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0); }

// The first object, not a group, of that name (the scene's own view carries the scene's name).
const engine::DisplayObject* findNamed(const engine::DisplayObject& obj, const std::string& name) {
    auto* g = dynamic_cast<const engine::Group*>(&obj);
    if (!g) return obj.name == name ? &obj : nullptr;
    for (const auto& c : g->children())
        if (auto* hit = findNamed(*c, name)) return hit;
    return nullptr;
}

// Runs until the scene named `scene` is showing; false if it never comes.
bool runUntilScene(engine::Engine& eng, const std::string& scene) {
    for (double ms = 0; ms < kLongestVisitMs; ms += kStepMs) {
        if (eng.composer.currentSceneName() == scene) return true;
        eng.runFor(kStepMs);
    }
    return false;
}

// On the results screen: taps play again (it listens a little after the screen is up) until the
// game scene is back.
bool playAgain(engine::Engine& eng) {
    for (double ms = 0; ms < kLongestVisitMs; ms += kStepMs) {
        if (bench::runningGame(eng)) return true;
        if (auto* button = findNamed(*eng.stage.root, "retry")) {
            const auto b = button->contentBounds();
            eng.input.queueTap((b.xMin + b.xMax) / 2, (b.yMin + b.yMax) / 2);
        }
        eng.runFor(kStepMs * 5);
    }
    return false;
}

int soakGames() {
    const char* env = std::getenv("QUILLOW_SOAK_GAMES");
    const int n = env ? std::atoi(env) : 0;
    return n > 0 ? n : 1000;
}

void BM_SoakGames(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() / "quillow-bench-soak";
    engine::setLogEnabled(false);
    const int games = soakGames();
    int played = 0;
    double gameSeconds = 0;
    double mbAt10 = 0, mbAt100 = 0, mbAtEnd = 0, mbAt1 = 0;
    double heapAt10 = 0, heapAt100 = 0, heapAtEnd = 0;
    for (auto _ : state) {
        std::filesystem::remove_all(dir);
        const engine::EngineConfig cfg = bench::headlessConfig();
        engine::Engine eng(cfg);
        quillow::AppContext ctx(eng, quillow::Settings{});
        quillow::registerScenes(ctx);
        eng.composer.keepLifecycleLog = state.range(1) != 0;  // the baseline: the log kept, as it once always was
        // Lets half the blocks pass, so games are short and the run is mostly scene changes.
        quillow::Autoplay bot(eng, [&eng] { return bench::runningGame(eng); }, {0.5, 12345});
        quillow::startUp(ctx, {dir.string(), bench::tutorialDoneProfile(bench::modeOf(state.range(0)))});
        while (played < games) {
            if (!runUntilScene(eng, "retry")) state.SkipWithError("a game did not reach the results screen");
            ++played;
            gameSeconds = eng.clock.now() / 1000.0;
            if (played == 1) mbAt1 = residentMB();
            if (played == 10) mbAt10 = residentMB(), heapAt10 = heapInUseMB();
            if (played == 100) mbAt100 = residentMB(), heapAt100 = heapInUseMB();
            if (played == games) {
                mbAtEnd = residentMB(), heapAtEnd = heapInUseMB();
                break;
            }
            if (!playAgain(eng)) state.SkipWithError("play again did not start a game");
            if (state.error_occurred()) break;
        }
    }
    std::filesystem::remove_all(dir);
    state.counters["games"] = played;
    state.counters["game_s_per_game"] = gameSeconds / std::max(played, 1);
    state.counters["rss_MB_game_1"] = mbAt1;
    state.counters["rss_MB_game_10"] = mbAt10;
    state.counters["rss_MB_game_100"] = mbAt100;
    state.counters["rss_MB_last_game"] = mbAtEnd;
    state.counters["heap_MB_game_10"] = heapAt10;
    state.counters["heap_MB_game_100"] = heapAt100;
    state.counters["heap_MB_last_game"] = heapAtEnd;
    state.counters["heap_KB_growth_10_to_last"] = (heapAtEnd - heapAt10) * 1024;
    state.counters["heap_KB_growth_10_to_100"] = (heapAt100 - heapAt10) * 1024;
}
// Arguments: the mode (0 standard, 1 colour), and whether the scene manager keeps its lifecycle
// log (1: the baseline it is measured against; only tests ask for the log).
BENCHMARK(BM_SoakGames)->Unit(benchmark::kSecond)->Iterations(1)->Args({0, 0})->Args({1, 0})->Args({0, 1});

}  // namespace

BENCHMARK_MAIN();
