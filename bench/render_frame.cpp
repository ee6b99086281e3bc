// A software-rendered frame at 1200 x 800 with 200 images and 20 texts over a full-screen
// background. "Field": a busy play field (20 tinted blocks of 102 x 117, a few of them turned,
// 180 small pieces of 32 x 32). "Crowded": 200 images of 70 x 70 that cover the screen about
// once over. "WithTrails": the field plus five particle trails. Each on three paths: path 0 ours,
// 1 ours with the baseline blend, 2 SDL's own software renderer (the baseline).
#include <SDL.h>
#include <SDL_image.h>
#include <benchmark/benchmark.h>

#include <filesystem>

#include "engine/core/clock.h"
#include "engine/core/random.h"
#include "engine/display/renderer.h"
#include "engine/display/soft_blit.h"
#include "engine/particles/emitter.h"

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
        setAssetRoot(dir.string());
        stage.area = computeContentArea(1200, 800);
        renderer.setAssetRoot(dir.string());
        renderer.open(true, 1200, 800, "bench");
        auto field = newGroup(stage.scenes.get());
        auto bg = newRect(field.get(), 600, 400, 1200, 800);
        bg->setFillColor(0.95, 0.95, 0.9);
        auto line = newRect(field.get(), 600, 400, 20, 800);
        line->setFillColor(0.2, 0.6, 0.9);
        for (int i = 0; i < 200; ++i) {
            bool block = crowded || i < 20;
            double w = crowded ? 70 : block ? 102 : 32, h = crowded ? 70 : block ? 117 : 32;
            auto img = newImageRect(field.get(), "block.png", w, h);
            img->setPosition(40 + (i * 97) % 1120, 40 + (i * 53) % 720);
            img->setFillColor((i % 5) / 5.0, 0.5, 1 - (i % 3) / 3.0);
            img->rotation = (i % 7 == 0) ? double(i % 90) : 0;
        }
        for (int i = 0; i < 20; ++i) {
            auto t = newText(field.get(), "Score " + std::to_string(i * 37), 100 + (i % 5) * 240, 60 + (i / 5) * 180,
                             "system", 28 + i % 3 * 8);
            t->setFillColor(0.1, 0.1, 0.1);
        }
        field->insert(newRect(nullptr, 0, 0, 1, 1));
    }
    ~Field() {
        renderer.close();
        std::filesystem::remove_all(dir);
        setAssetRoot("assets");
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

}  // namespace

BENCHMARK_MAIN();
