#include "bot_game.h"

#include <sodium.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "app/context.h"
#include "app/scene_flow.h"
#include "app/startup.h"
#include "game/autoplay.h"
#include "scenes/game_scene.h"

namespace fs = std::filesystem;

namespace quillow::test {

namespace {
Recording play(const std::string& mode, std::int64_t wallStart = kBotGameClock + 21) {
    std::string pattern = (fs::temp_directory_path() / "quillow-bot-game-XXXXXX").string();
    const fs::path dir = ::mkdtemp(pattern.data());
    engine::EngineConfig cfg;
    cfg.headless = true;
    cfg.render = false;
    cfg.wallStartSeconds = wallStart;
    engine::Engine eng(cfg);
    AppContext ctx(eng, Settings{});
    registerScenes(ctx);
    Recorder recorder(ctx, dir.string());
    Autoplay bot(eng, [&eng] { return runningGame(eng); }, {0.4, 5});
    const nlohmann::json profile = {
        {"tutorial_single_done", true}, {"tutorial_multi_done", true}, {"currentGameMode", mode}};
    startUp(ctx, {dir.string(), profile});
    for (int i = 0; i < 1200 && recorder.gamesRecorded() == 0; ++i) eng.runFor(500);
    Recording r = recorder.last().value_or(Recording{});
    fs::remove_all(dir);
    return r;
}

Recording unmarked(Recording r) {
    r.bot = false;
    return r;
}
}  // namespace

const Recording& markedBotGame() {
    static const Recording game = play("game-single");
    return game;
}

const Recording& botGame() {
    static const Recording game = unmarked(markedBotGame());
    return game;
}

const Recording& otherBotGame(int n) {
    static std::mutex mutex;
    static std::map<int, Recording> games;
    std::lock_guard lock(mutex);
    auto it = games.find(n);
    if (it == games.end()) it = games.emplace(n, unmarked(play("game-single", kBotGameClock + 40 + 3 * n))).first;
    return it->second;
}

const Recording& colourModeBotGame() {
    static const Recording game = unmarked(play("game-multi"));
    return game;
}

std::string base64(const std::string& bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating NUL
    return out;
}

std::string gameBinary() { return (fs::path(QUILLOW_BINARY_DIR) / "quillow").string(); }

}  // namespace quillow::test
