// What a verification costs: 100 bot games are played and recorded headless, then each recording
// is replayed as `quillow --verify` does (in this process, so the figure is the replay alone, not
// the process start). Baseline: the same games as first played, with the bot deciding every frame.
// Reports CPU ms per game and per 90 s of game, the ratio to the baseline, and the recordings' size.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <future>

#include "app/context.h"
#include "app/recording.h"
#include "app/replay.h"
#include "app/scene_flow.h"
#include "app/startup.h"
#include "bench/headless_game.h"
#include "game/autoplay.h"
#include "server/verifier.h"

namespace {

constexpr int kGames = 100;

// std::clock counts the CPU of this process, all its threads included, but not that of its
// children. That suits the in-process replay; the pool benchmark needs childCpuMs().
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

            // Encoding is finished before this clock starts, while decoding falls inside it,
            // because a verifier is handed the encoded bytes.
            const std::clock_t verified = std::clock();
            std::string error;
            const auto decoded = quillow::decodeRecording(encoded, error);
            quillow::ReplaySetup setup;
            setup.unwatched = true;  // as --verify replays
            // A recording that does not decode gives a default outcome instead of stopping the
            // run, and its time still counts.
            const auto o = decoded ? quillow::replayRecording(*decoded, setup, error) : quillow::ReplayOutcome{};
            const double ms = cpuMs(verified);
            verifyCpu += ms;
            maxVerifyMs = std::max(maxVerifyMs, ms);
            gameMs += r.lengthMs();
            // Counts a replay only if it was handed over and reproduced both the score and the
            // exact frame count. A figure below games means that some replays diverged.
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
    // Scales by total game time, so long games weigh more. 100 games of 45 s make 50 units of 90
    // s; 1000 ms of CPU over them gives 20 ms.
    state.counters["verify_cpu_ms_per_90s_game"] = verifyCpu / (gameMs / 90000.0);
    state.counters["baseline_play_cpu_ms_per_game"] = playCpu / games;
    state.counters["verify_over_baseline"] = verifyCpu / playCpu;
}
BENCHMARK(BM_VerifyBotGames)->Unit(benchmark::kSecond)->Iterations(1);

namespace fs = std::filesystem;

double childCpuMs() {
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

// The CPU of one start and exit of the game binary doing nothing else.
double startCpuMs(const std::string& game) {
    // The difference of two readings isolates these starts from the children that ended earlier.
    const double before = childCpuMs();
    constexpr int kRuns = 10;
    for (int i = 0; i < kRuns; ++i) {
        const pid_t pid = ::fork();
        // If the exec fails, _exit leaves the child at once, without running the exit handlers or
        // flushing the buffers it copied from the parent.
        if (pid == 0) {
            ::freopen("/dev/null", "w", stdout);
            ::execl(game.c_str(), game.c_str(), "--version", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // The wait is what adds the child's CPU to the figure read below; without it the child
        // would also remain a zombie.
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    return (childCpuMs() - before) / kRuns;
}

// Verifies the same recordings in two ways, through a long-lived verifier process and with a new
// process for each game, to show what sharing the process saves.
void BM_VerifyThroughThePool(benchmark::State& state) {
    engine::setLogEnabled(false);
    const char* given = std::getenv("QUILLOW_GAME");
    const std::string game =
        given ? given : (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "quillow").string();
    if (::access(game.c_str(), X_OK) != 0) return state.SkipWithError("no game binary (set QUILLOW_GAME)");
    const auto dir = fs::temp_directory_path() / "quillow-bench-verify-pool";
    std::vector<quillow::Recording> games;
    std::vector<std::string> encoded;
    double gameMs = 0;
    for (int i = 0; i < kGames; ++i) {
        fs::remove_all(dir);
        quillow::Recording r = bench::playAndRecord(dir, 1700000000 + i * 7919);
        if (r.lengthFrames == 0) continue;
        gameMs += r.lengthMs();
        encoded.push_back(quillow::encodeRecording(r));
        games.push_back(std::move(r));
    }
    // The recordings are held in memory from here on, so the directory is no longer needed.
    fs::remove_all(dir);
    if (games.empty()) return state.SkipWithError("no bot game ended");

    quillow::server::VerifierOptions o;
    o.binary = game;
    // One worker, so the pool verifies one game at a time, as the loop with a process for each
    // game does.
    o.workers = 1;
    // Above the 100 games a pass can submit, so a pass does not reach the limit.
    o.jobsPerProcess = 1000;
    double poolCpu = 0, eachCpu = 0, poolWall = 0, eachWall = 0;
    int poolVerified = 0, eachVerified = 0, processes = 0;
    const auto throughPool = [&] {
        const double before = childCpuMs();
        const auto started = std::chrono::steady_clock::now();
        {
            // The pool lives in an inner scope so that its destructor runs before the time and CPU
            // are read.
            quillow::server::Verifier pool(o);
            for (std::size_t g = 0; g < games.size(); ++g) {
                std::promise<quillow::server::VerifyOutcome> answer;
                pool.submit(encoded[g], games[g].mode, games[g].score, "",
                            [&](quillow::server::VerifyOutcome out) { answer.set_value(std::move(out)); });
                // Waits for the answer before the next submit. This keeps one job in flight, and
                // keeps the promise alive until the callback, which refers to it, has set the
                // value.
                poolVerified += answer.get_future().get().status == "verified";
            }
            processes += pool.processesStarted();
        }  // its process ends here and is counted
        // Taken after the pool is gone, so the wall time includes starting and stopping its
        // process, as it does for the processes used once.
        poolWall += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        poolCpu += childCpuMs() - before;
    };
    const auto oneProcessEach = [&] {
        const double before = childCpuMs();
        const auto started = std::chrono::steady_clock::now();
        for (std::size_t g = 0; g < games.size(); ++g)
            eachVerified +=
                quillow::server::verifyRecording(o, encoded[g], games[g].mode, games[g].score).status == "verified";
        eachWall += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        eachCpu += childCpuMs() - before;
    };
    double startMs = 0;
    for (auto _ : state) {
        // Alternated, so that a change in the machine's load falls on both alike.
        throughPool();
        // The order pool, each, each, pool gives both ways the same average position, so a steady
        // drift in load cancels out as well.
        oneProcessEach();
        oneProcessEach();
        throughPool();
        startMs = startCpuMs(game);
    }
    // Each way went through all the games twice, so the totals are divided by twice the number of
    // games.
    const double runs = 2.0 * static_cast<double>(games.size());
    // The factor from a game of mean length to 90 s: a mean of 60 s gives 1.5.
    const double per90s = 90000.0 / (gameMs / static_cast<double>(games.size()));
    state.counters["games"] = static_cast<double>(games.size());
    state.counters["game_s_mean"] = gameMs / 1000.0 / static_cast<double>(games.size());
    // Halved to give the count for one pass, comparable with games. The division is between
    // integers, so an odd total rounds down.
    state.counters["pool_verified"] = poolVerified / 2;
    state.counters["pool_processes"] = processes / 2;
    state.counters["pool_cpu_ms_per_game"] = poolCpu / runs;
    state.counters["pool_cpu_ms_per_90s_game"] = poolCpu / runs * per90s;
    state.counters["pool_wall_ms_per_game"] = poolWall / runs;
    state.counters["each_verified"] = eachVerified / 2;
    state.counters["each_cpu_ms_per_game"] = eachCpu / runs;
    state.counters["each_cpu_ms_per_90s_game"] = eachCpu / runs * per90s;
    state.counters["each_wall_ms_per_game"] = eachWall / runs;
    // Measured apart, to set against the CPU difference between the two ways, since a process for
    // each game pays for a start every time.
    state.counters["process_start_cpu_ms"] = startMs;
    // Below 1 when the shared process uses less CPU than one process per game.
    state.counters["pool_over_each"] = poolCpu / eachCpu;
}
BENCHMARK(BM_VerifyThroughThePool)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
