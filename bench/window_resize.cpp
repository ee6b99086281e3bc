// The frame drawn right after a window resize, beside the frame without one, in a real window
// (under Xvfb, DISPLAY set) at 1600 x 1000 with the standard game played by the built-in player.
// "same": the window only grows wider and back (the content keeps its scale, only the letterbox
// moves), so every picture, prepared copy and text may be kept; "new": the window changes to a
// size that scales the content, so copies at the new size must be made. Reported: the median and
// the longest frame of each, in wall time.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "bench/headless_game.h"
#include "engine/display/renderer.h"

using namespace engine;

namespace {

// 0: no resize, 1: wider and back (same scale), 2: to a new scale and back.
void BM_WindowFrameAfterResize(benchmark::State& state) {
    const int kind = int(state.range(0));
    const auto dir = std::filesystem::temp_directory_path() / "quillow-bench-window-resize";
    std::filesystem::remove_all(dir);
    engine::setLogEnabled(false);
    engine::EngineConfig cfg = bench::headlessConfig();
    cfg.assetRoot = QUILLOW_SOURCE_DIR "/assets";
    engine::Engine eng(cfg);
    quillow::AppContext ctx(eng, quillow::Settings{});
    quillow::registerScenes(ctx);
    quillow::Autoplay bot(eng, [&eng] { return bench::runningGame(eng); }, {0.2, 11});
    quillow::startUp(ctx, {dir.string(), bench::tutorialDoneProfile()});
    eng.runFor(3000);
    Renderer window;
    window.setAssetRoot(cfg.assetRoot);
    if (!window.open(false, 1600, 1000, "bench")) {
        state.SkipWithError("no window (set DISPLAY)");
        return;
    }
    Stage& stage = eng.stage;
    auto pixelSize = [&](int& w, int& h) { SDL_GetWindowSizeInPixels(window.window(), &w, &h); };
    auto resizeTo = [&](int w, int h) {
        SDL_SetWindowSize(window.window(), w, h);
        for (int i = 0; i < 50; ++i) {  // until the window has its new size
            SDL_PumpEvents();
            int pw = 0, ph = 0;
            pixelSize(pw, ph);
            if (pw == w && ph == h) break;
            SDL_Delay(2);
        }
        int pw = 0, ph = 0;
        pixelSize(pw, ph);
        window.resize(pw, ph, stage.area);
    };
    for (int i = 0; i < 60; ++i) eng.frame(), window.render(stage, &eng.particles);
    std::vector<double> ms;
    bool wide = false;
    for (auto _ : state) {
        eng.frame();
        if (kind == 1) resizeTo(wide ? 1600 : 1700, 1000);
        if (kind == 2) resizeTo(wide ? 1600 : 1500, wide ? 1000 : 1100);
        wide = !wide;
        const auto t0 = std::chrono::steady_clock::now();
        window.render(stage, &eng.particles);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        state.SetIterationTime(ms.back() / 1000);
    }
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) {
        state.counters["median_ms"] = ms[ms.size() / 2];
        state.counters["max_ms"] = ms.back();
    }
    window.close();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_WindowFrameAfterResize)->ArgName("resize")->DenseRange(0, 2)->UseManualTime()->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
