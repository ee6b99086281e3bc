#pragma once
// What the game benchmarks share: a headless engine on the virtual clock, and the running game.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/context.h"
#include "app/recording.h"
#include "app/scene_flow.h"
#include "app/startup.h"
#include "engine/engine.h"
#include "game/autoplay.h"
#include "scenes/game_scene.h"

namespace bench {

// Headless, nothing drawn, the wall clock at `wallStart` (the run's seed).
inline engine::EngineConfig headlessConfig(int64_t wallStart = 1700000000) {
    engine::EngineConfig cfg;
    cfg.headless = true;
    cfg.render = false;
    cfg.wallStartSeconds = wallStart;
    return cfg;
}

// A player who has done both tutorials, so the tap starts the normal game, in the given mode.
inline nlohmann::json tutorialDoneProfile(const char* mode = "game-single") {
    return nlohmann::json{{"tutorial_single_done", true}, {"tutorial_multi_done", true}, {"currentGameMode", mode}};
}
// The two modes by benchmark argument: 0 the standard mode, 1 the colour mode.
inline const char* modeOf(int64_t arg) { return arg == 1 ? "game-multi" : "game-single"; }

// The game being played, or null when the game scene is not the current one.
inline quillow::GameState* runningGame(engine::Engine& eng) { return quillow::runningGame(eng); }

// One bot game (letting three blocks in ten pass) from launch to its hand-over, recorded; empty
// when no game ended within ten minutes of game time.
inline quillow::Recording playAndRecord(const std::filesystem::path& dir, int64_t seed) {
    engine::Engine eng(headlessConfig(seed));
    quillow::AppContext ctx(eng, quillow::Settings{});
    quillow::registerScenes(ctx);
    quillow::Recorder recorder(ctx, dir.string());
    quillow::Autoplay bot(eng, [&eng] { return runningGame(eng); }, {0.3, static_cast<uint64_t>(seed)});
    quillow::startUp(ctx, {dir.string(), tutorialDoneProfile()});
    for (int i = 0; i < 1200 && recorder.gamesRecorded() == 0; ++i) eng.runFor(500);
    return recorder.last() ? *recorder.last() : quillow::Recording{};
}

}  // namespace bench
