// What a verification costs: 100 bot games are played and recorded headless, then each recording
// is replayed as `quillow --verify` does (in this process, so the figure is the replay alone, not
// the process start). Baseline: the same games as first played, with the bot deciding every frame.
// Reports CPU ms per game and per 90 s of game, the ratio to the baseline, and the recordings' size.
#include <benchmark/benchmark.h>

#include <ctime>
#include <filesystem>

#include "app/context.h"
#include "app/recording.h"
#include "app/replay.h"
#include "app/scene_flow.h"
#include "app/startup.h"
#include "bench/headless_game.h"
#include "game/autoplay.h"

namespace {

constexpr int kGames = 100;

double cpuMs(std::clock_t since) { return 1000.0 * static_cast<double>(std::clock() - since) / CLOCKS_PER_SEC; }

void BM_VerifyBotGames(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() / "quillow-bench-verify";
    engine::setLogEnabled(false);
    double playCpu = 0, verifyCpu = 0, gameMs = 0, bytes = 0, maxVerifyMs = 0;
    int games = 0, consistent = 0;
    for (auto _ : state) {
        for (int i = 0; i < kGames; ++i) {
            std::filesystem::remove_all(dir);
            const std::clock_t played = std::clock();
            const quillow::Recording r = bench::playAndRecord(dir, 1700000000 + i * 7919);
            playCpu += cpuMs(played);
            if (r.lengthFrames == 0) continue;
            const std::string encoded = quillow::encodeRecording(r);
            bytes += static_cast<double>(encoded.size());

            const std::clock_t verified = std::clock();
            std::string error;
            const auto decoded = quillow::decodeRecording(encoded, error);
            const auto o = decoded ? quillow::replayRecording(*decoded, {}, error) : quillow::ReplayOutcome{};
            const double ms = cpuMs(verified);
            verifyCpu += ms;
            maxVerifyMs = std::max(maxVerifyMs, ms);
            gameMs += r.lengthMs();
            consistent += o.handedOver && o.score == r.score && o.frames == r.lengthFrames;
            ++games;
        }
    }
    std::filesystem::remove_all(dir);
    state.counters["games"] = games;
    state.counters["consistent"] = consistent;
    state.counters["game_s_mean"] = gameMs / 1000.0 / games;
    state.counters["recording_bytes_mean"] = bytes / games;
    state.counters["verify_cpu_ms_per_game"] = verifyCpu / games;
    state.counters["verify_cpu_ms_max"] = maxVerifyMs;
    state.counters["verify_cpu_ms_per_90s_game"] = verifyCpu / (gameMs / 90000.0);
    state.counters["baseline_play_cpu_ms_per_game"] = playCpu / games;
    state.counters["verify_over_baseline"] = verifyCpu / playCpu;
}
BENCHMARK(BM_VerifyBotGames)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
