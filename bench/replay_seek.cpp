// What a seek in the replay viewer costs in a five-minute game: a seek back builds the game again
// and plays it undrawn to the moment, then draws that one frame. The worst seek is back to the
// last moment from the end (the whole game again). Baseline: the same game replayed straight
// through headless, undrawn (as a verification replays it), in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "app/replay_game.h"
#include "app/replay_viewer.h"
#include "bench/headless_game.h"

namespace {

namespace fs = std::filesystem;
constexpr double kMinGameMs = 5 * 60 * 1000;

// A bot game of at least five minutes (a careful bot: it lets few blocks pass).
const quillow::Recording& longGame() {
    static const quillow::Recording game = [] {
        const auto dir = fs::temp_directory_path() / "quillow-bench-seek";
        quillow::Recording best;
        for (int64_t seed = 1700000000; seed < 1700000000 + 40 && best.lengthMs() < kMinGameMs; ++seed) {
            fs::remove_all(dir);
            engine::Engine eng(bench::headlessConfig(seed));
            quillow::AppContext ctx(eng, quillow::Settings{});
            quillow::registerScenes(ctx);
            quillow::Recorder recorder(ctx, dir.string());
            quillow::Autoplay bot(eng, [&eng] { return bench::runningGame(eng); }, {0.04, static_cast<uint64_t>(seed)});
            quillow::startUp(ctx, {dir.string(), bench::tutorialDoneProfile()});
            for (int i = 0; i < 1600 && recorder.gamesRecorded() == 0; ++i) eng.runFor(500);
            if (recorder.last() && recorder.last()->lengthMs() > best.lengthMs()) best = *recorder.last();
        }
        fs::remove_all(dir);
        return best;
    }();
    return game;
}

std::string assets() { return std::string(QUILLOW_SOURCE_DIR) + "/assets"; }

double msSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

void BM_StraightReplay(benchmark::State& state) {
    engine::setLogEnabled(false);
    const auto& r = longGame();
    double ms = 0;
    int64_t score = -1;
    for (auto _ : state) {
        const auto t = std::chrono::steady_clock::now();
        std::string error;
        quillow::ReplayGame::Options o;
        o.assetRoot = assets();
        o.unwatched = true;
        auto game = quillow::ReplayGame::start(r, o, error);
        if (!game) return state.SkipWithError(error.c_str());
        game->playTo(UINT32_MAX);
        score = game->lostScore();
        game.reset();
        ms += msSince(t);
    }
    state.counters["game_s"] = r.lengthMs() / 1000;
    state.counters["replay_ms"] = ms / static_cast<double>(state.iterations());
    state.counters["same_score"] = score == r.score;
}
BENCHMARK(BM_StraightReplay)->Unit(benchmark::kMillisecond)->Iterations(10);

// From the end to one frame before it, drawn: the longest seek there is.
void BM_SeekBackToTheEnd(benchmark::State& state) {
    engine::setLogEnabled(false);
    const auto& r = longGame();
    quillow::ReplayViewer::Options o;
    o.window = false;
    o.assetRoot = assets();
    std::string error;
    auto viewer = quillow::ReplayViewer::open(r, o, error);
    if (!viewer) return state.SkipWithError(error.c_str());
    const uint32_t end = viewer->length();
    double ms = 0, worst = 0;
    for (auto _ : state) {
        state.PauseTiming();
        viewer->seekTo(end);
        state.ResumeTiming();
        const auto t = std::chrono::steady_clock::now();
        viewer->seekTo(end - 1);
        viewer->draw();
        const double one = msSince(t);
        ms += one;
        worst = std::max(worst, one);
    }
    state.counters["game_s"] = r.lengthMs() / 1000;
    state.counters["seek_ms"] = ms / static_cast<double>(state.iterations());
    state.counters["seek_ms_max"] = worst;
}
BENCHMARK(BM_SeekBackToTheEnd)->Unit(benchmark::kMillisecond)->Iterations(10);

// Five seconds back from the middle: what the left arrow costs there.
void BM_SkipBackFromTheMiddle(benchmark::State& state) {
    engine::setLogEnabled(false);
    const auto& r = longGame();
    quillow::ReplayViewer::Options o;
    o.window = false;
    o.assetRoot = assets();
    std::string error;
    auto viewer = quillow::ReplayViewer::open(r, o, error);
    if (!viewer) return state.SkipWithError(error.c_str());
    const uint32_t middle = viewer->length() / 2;
    double ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        viewer->seekTo(middle);
        state.ResumeTiming();
        const auto t = std::chrono::steady_clock::now();
        viewer->seekBy(-quillow::ReplayViewer::kSkipMs);
        viewer->draw();
        ms += msSince(t);
    }
    state.counters["seek_ms"] = ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SkipBackFromTheMiddle)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
