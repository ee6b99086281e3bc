// A software-rendered frame at 1200 x 800 with 200 images and 20 texts over a full-screen
// background. "Field": a busy play field (20 tinted blocks of 102 x 117, a few of them turned,
// 180 small pieces of 32 x 32). "Crowded": 200 images of 70 x 70 that cover the screen about
// once over. "WithTrails": the field plus five particle trails. Each on three paths: path 0 ours,
// 1 ours with the baseline blend, 2 SDL's own software renderer (the baseline). "RealGame": the
// standard game played by the built-in player with 20 blocks on the field, each frame drawn by
// our path and by SDL's own software renderer in turn: the median and p99 of each.
#include <SDL.h>
#include <SDL_image.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <vector>

#include "app/context.h"
#include "app/scene_flow.h"
#include "app/startup.h"
#include "bench/headless_game.h"
#include "engine/core/clock.h"
#include "engine/core/random.h"
#include "engine/display/renderer.h"
#include "engine/display/soft_blit.h"
#include "engine/particles/emitter.h"
#include "game/autoplay.h"
#include "game/blocks.h"
#include "game/line.h"

using namespace engine;

namespace {

struct Field {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "quillow-bench-render";
    Stage stage;
    Renderer renderer;
    Clock clock{true, 0};
    Random rnd{1};
    Particles particles{clock, rnd};

    explicit Field(bool crowded = false) {
        std::filesystem::create_directories(dir);
        // A block-like picture with soft alpha edges, as the game's pictures have.
        SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 100, 100, 32, SDL_PIXELFORMAT_ARGB8888);
        auto* px = static_cast<Uint32*>(s->pixels);
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x) {
                int edge = std::min(std::min(x, 99 - x), std::min(y, 99 - y));
                Uint8 a = Uint8(std::min(255, edge * 40));
                px[y * (s->pitch / 4) + x] = SDL_MapRGBA(s->format, 255, 255, 255, a);
            }
        IMG_SavePNG(s, (dir / "block.png").c_str());
        IMG_SavePNG(s, (dir / "trail.png").c_str());
        SDL_FreeSurface(s);
        stage.area = computeContentArea(1200, 800);
        renderer.setAssetRoot(dir.string());
        renderer.open(true, 1200, 800, "bench");
        auto field = newGroup(stage.scenes.get());
        auto bg = newRect(field.get(), 600, 400, 1200, 800);
        bg->setFillColour(0.95, 0.95, 0.9);
        auto line = newRect(field.get(), 600, 400, 20, 800);
        line->setFillColour(0.2, 0.6, 0.9);
        for (int i = 0; i < 200; ++i) {
            bool block = crowded || i < 20;
            double w = crowded ? 70 : block ? 102 : 32, h = crowded ? 70 : block ? 117 : 32;
            auto img = newImageRect(field.get(), "block.png", w, h);
            img->setPosition(40 + (i * 97) % 1120, 40 + (i * 53) % 720);
            img->setFillColour((i % 5) / 5.0, 0.5, 1 - (i % 3) / 3.0);
            img->rotation = (i % 7 == 0) ? double(i % 90) : 0;
        }
        for (int i = 0; i < 20; ++i) {
            auto t = newText(field.get(), "Score " + std::to_string(i * 37), 100 + (i % 5) * 240, 60 + (i / 5) * 180,
                             "system", 28 + i % 3 * 8);
            t->setFillColour(0.1, 0.1, 0.1);
        }
        field->insert(newRect(nullptr, 0, 0, 1, 1));
    }
    ~Field() {
        renderer.close();
        std::filesystem::remove_all(dir);
    }
    void addTrails(const GroupRef& layer) {
        EmitterParams p;
        p.radius = 15;
        p.rotateToVelocity = true;
        p.imageXScale = 0.25;
        p.imageYScale = 0.05;
        p.image = "trail.png";
        p.velocity = 0.05;
        for (int i = 0; i < 5; ++i) {
            auto e = particles.newEmitter(p, layer);
            e->x = 200 + i * 200;
            e->y = 600;
            e->start();
        }
        for (int f = 0; f < 60; ++f) clock.advance(1000.0 / 60), particles.update();
    }
};

// How each stage is drawn: our path (AVX2 blending where the processor has it), our path with the
// baseline blend, and SDL's own software renderer drawing everything (the baseline to beat).
enum class Path { Ours, OursBaselineBlend, SdlOnly };

void choosePath(Field& f, Path path) {
    soft::useBaselineBlending(path == Path::OursBaselineBlend);
    if (path == Path::SdlOnly) f.renderer.drawWithSdlOnly();
}

void BM_RenderFrame(benchmark::State& state, bool crowded) {
    Field f(crowded);
    choosePath(f, Path(state.range(0)));
    f.renderer.render(f.stage, nullptr);  // textures loaded and cached
    for (auto _ : state) f.renderer.render(f.stage, nullptr);
    state.counters["draws"] = double(f.renderer.texturesRenderedLastFrame());
    soft::useBaselineBlending(false);
}
BENCHMARK_CAPTURE(BM_RenderFrame, Field, false)
    ->ArgName("path")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_RenderFrame, Crowded, true)
    ->ArgName("path")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Three blocks turn a little every frame, as falling blocks do: their copies are made afresh.
void BM_RenderFrameTurning(benchmark::State& state) {
    Field f;
    choosePath(f, Path(state.range(0)));
    auto layer = std::static_pointer_cast<Group>(f.stage.scenes->children().front());
    f.renderer.render(f.stage, nullptr);
    for (auto _ : state) {
        for (size_t i = 2; i < 5; ++i) layer->children()[i]->rotation += 3;
        f.renderer.render(f.stage, nullptr);
    }
}
BENCHMARK(BM_RenderFrameTurning)
    ->ArgName("path")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_RenderFrameWithTrails(benchmark::State& state) {
    Field f;
    choosePath(f, Path(state.range(0)));
    auto layer = std::static_pointer_cast<Group>(f.stage.scenes->children().front());
    f.addTrails(layer);
    f.renderer.render(f.stage, &f.particles);
    for (auto _ : state) f.renderer.render(f.stage, &f.particles);
    state.counters["particles"] = double(f.particles.liveParticleCount());
}
BENCHMARK(BM_RenderFrameWithTrails)
    ->ArgName("path")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

// What a frame of the game shows: blocks still rising (each with its trail), landed blocks
// (their trail is gone), clones of missed blocks (each with its explosion), and the particles.
struct FieldCount {
    double frames = 0, rising = 0, landed = 0, clones = 0, trailParticles = 0, explosionParticles = 0;
    void add(const quillow::GameState& g) {
        ++frames;
        for (const auto& b : g.blocks.onField) (b->win ? landed : rising) += 1;
        clones += static_cast<double>(g.lives.lostClones.size());
        for (const auto& e : g.blocks.trails) trailParticles += static_cast<double>(e->liveParticles());
        for (const auto& e : g.lives.explosions) explosionParticles += static_cast<double>(e->liveParticles());
    }
    void report(benchmark::State& state) const {
        const double n = std::max(1.0, frames);
        state.counters["rising"] = rising / n;
        state.counters["landed"] = landed / n;
        state.counters["clones"] = clones / n;
        state.counters["trail_particles"] = trailParticles / n;
        state.counters["explosion_particles"] = explosionParticles / n;
    }
};

// The standard game at 1200 x 800 with 20 blocks on the field: the bot plays, and whenever fewer
// than 20 blocks are there one more rises from the bottom, at the place, colour and speed the
// game's own spawning would give it (the first twenty start at random heights, so the field is
// spread out as in a long game). Each frame is drawn by both renderers, the one going first
// alternating. misses:0, the real field: a block that leaves the top unlanded just goes, with its
// trail (a real game loses a life there and ends after a few: twenty blocks a second cannot all be
// missed). misses:1, the field as it was measured before: every miss is a lost life with its
// tumbling clone and explosion, and the lives are topped up, so ~5 explosions are always on.
void BM_RealGameFrame(benchmark::State& state) {
    const bool misses = state.range(0) == 1;
    const auto dir = std::filesystem::temp_directory_path() / "quillow-bench-real-frame";
    std::filesystem::remove_all(dir);
    engine::setLogEnabled(false);
    engine::EngineConfig cfg = bench::headlessConfig();
    cfg.assetRoot = QUILLOW_SOURCE_DIR "/assets";
    engine::Engine eng(cfg);
    quillow::AppContext ctx(eng, quillow::Settings{});
    quillow::registerScenes(ctx);
    quillow::Autoplay bot(eng, [&eng] { return bench::runningGame(eng); }, {0, 11});
    quillow::startUp(ctx, {dir.string(), bench::tutorialDoneProfile()});
    eng.runFor(3000);
    quillow::GameState* g = bench::runningGame(eng);
    if (!g) {
        state.SkipWithError("the game is not running");
        return;
    }
    // A crowded field jams pushed blocks, which the game would end as an exploit.
    eng.timers.cancel(g->timers.exploitOneTimer);
    if (!misses) {
        g->onMiss = [g](quillow::Block& b) {
            quillow::stopOldestTrail(g->blocks);
            quillow::removeBlock(g->blocks, b);
        };
    }
    bool spread = true;
    auto fill = [&] {
        auto& rnd = eng.random;
        while (g->blocks.onField.size() < 20) {
            const double left = static_cast<double>(
                rnd.range(static_cast<int>(g->field.width / 4),
                          static_cast<int>(quillow::lineLeftEdge(g->line) - quillow::kBlockHalfWidth - 2)));
            const double right = static_cast<double>(
                rnd.range(static_cast<int>(quillow::lineRightEdge(g->line) + quillow::kBlockHalfWidth + 2),
                          static_cast<int>(g->field.width - g->field.width / 4)));
            const quillow::Rgb colour =
                g->field.palette()[static_cast<size_t>(rnd.range(1, g->field.rules.blockColours) - 1)];
            const auto b = quillow::createBlock(ctx, *g, rnd.range(1, 2) == 1 ? left : right, colour,
                                                static_cast<double>(rnd.range(5, 6)), g->field.rules.blockDamping);
            if (spread) b->obj->setY(static_cast<double>(rnd.range(0, static_cast<int>(g->field.height))));
        }
        spread = false;
    };
    // Until the first twenty have been replaced at least once and every trail is full.
    for (int i = 0; i < 240; ++i) {
        if (misses) g->lives.livesNum = 50;  // several blocks may reach the top in one frame
        fill();
        eng.frame();
    }
    Renderer ours, sdl;
    for (Renderer* r : {&ours, &sdl}) {
        r->setAssetRoot(cfg.assetRoot);
        r->open(true, eng.stage.area.pixelWidth, eng.stage.area.pixelHeight, "bench");
    }
    sdl.drawWithSdlOnly();
    std::vector<double> oursMs, sdlMs, oursCpuMs, sdlCpuMs;
    size_t particles = 0;
    FieldCount count;
    // Wall time, and the thread's own processor time, which a busy machine's other work leaves out.
    auto cpuMs = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
    };
    auto timed = [&eng, &cpuMs](Renderer& r, std::vector<double>& wall, std::vector<double>& cpu) {
        const double c0 = cpuMs();
        const auto t0 = std::chrono::steady_clock::now();
        r.render(eng.stage, &eng.particles);
        wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        cpu.push_back(cpuMs() - c0);
    };
    for (auto _ : state) {
        if (bench::runningGame(eng) != g) {
            state.SkipWithError("the game ended");
            break;
        }
        if (misses) g->lives.livesNum = 50;
        fill();
        eng.frame();
        if (oursMs.size() % 2 == 0) {
            timed(ours, oursMs, oursCpuMs), timed(sdl, sdlMs, sdlCpuMs);
        } else {
            timed(sdl, sdlMs, sdlCpuMs), timed(ours, oursMs, oursCpuMs);
        }
        particles += eng.particles.liveParticleCount();
        count.add(*g);
    }
    const double frames = static_cast<double>(std::max<size_t>(1, oursMs.size()));
    state.counters["ours_p50_ms"] = percentile(oursMs, 0.5);
    state.counters["ours_p99_ms"] = percentile(oursMs, 0.99);
    state.counters["sdl_p50_ms"] = percentile(sdlMs, 0.5);
    state.counters["sdl_p99_ms"] = percentile(sdlMs, 0.99);
    state.counters["ours_cpu_p50_ms"] = percentile(oursCpuMs, 0.5);
    state.counters["ours_cpu_p99_ms"] = percentile(oursCpuMs, 0.99);
    state.counters["sdl_cpu_p50_ms"] = percentile(sdlCpuMs, 0.5);
    state.counters["sdl_cpu_p99_ms"] = percentile(sdlCpuMs, 0.99);
    state.counters["p99_ratio"] = percentile(oursMs, 0.99) / std::max(1e-9, percentile(sdlMs, 0.99));
    state.counters["particles"] = static_cast<double>(particles) / frames;
    count.report(state);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RealGameFrame)->ArgName("misses")->DenseRange(0, 1)->Iterations(1800)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
