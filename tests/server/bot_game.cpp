/*
 * Plays games headless in this process with a bot and returns their recordings, along with helpers
 * that alter or encode a recording. Every recording comes from playInARow, which drives one engine
 * over a temporary data directory until enough games are recorded. The public getters keep their
 * results in function-local statics, so a game is played on first request and later calls return a
 * reference to the same object. Except for markedBotGame, they clear the bot mark first.
 */
#include "bot_game.h"

#include <sodium.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "app/context.h"
#include "app/scene_flow.h"
#include "app/startup.h"
#include "game/autoplay.h"
#include "scenes/game_scene.h"

namespace fs = std::filesystem;

namespace quillow::test {

namespace {
// `count` games of `mode` one after another from `profile`, each begun with the results screen's
// play-again fade; the bot plays, and the recordings keep its mark.
std::vector<Recording> playInARow(const std::string& mode, std::int64_t wallStart, const nlohmann::json& profile,
                                  int count, const nlohmann::json& beforeSecond = nlohmann::json::object()) {
    std::string pattern = (fs::temp_directory_path() / "quillow-bot-game-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so the pattern must be a writable
    // string.
    const fs::path dir = ::mkdtemp(pattern.data());
    engine::EngineConfig cfg;
    cfg.headless = true;
    cfg.render = false;
    cfg.wallStartSeconds = wallStart;
    engine::Engine eng(cfg);
    AppContext ctx(eng, Settings{});
    registerScenes(ctx);
    Recorder recorder(ctx, dir.string());
    // The bot is given a lookup rather than a pointer, since no game runs before start-up.
    Autoplay bot(eng, [&eng] { return runningGame(eng); }, {0.4, 5});
    startUp(ctx, {dir.string(), profile});
    std::vector<Recording> games;
    // The step cap ends a run that never finishes its games: 4000 steps of 500 ms are 2,000 s of
    // engine time, besides the results screens. The caller then gets fewer than `count`
    // recordings.
    for (int i = 0; i < 4000 && static_cast<int>(games.size()) < count; ++i) {
        eng.runFor(500);
        // Until the recorder's count passes the number already kept, no new game has ended.
        if (recorder.gamesRecorded() <= static_cast<int>(games.size())) continue;
        games.push_back(recorder.last().value_or(Recording{}));
        if (static_cast<int>(games.size()) == count) break;
        eng.runFor(4000);  // the results screen counts the score up and keeps its bookkeeping
        // Written before the fade below, so a changed currentGameMode already decides the second
        // game.
        if (games.size() == 1)
            for (auto& [key, value] : beforeSecond.items()) ctx.box[key] = value;
        // Play again, in the mode the profile names now (a change of mode between the games).
        ctx.screenFade(ctx.box.value("currentGameMode", mode));
    }
    fs::remove_all(dir);
    return games;
}

Recording play(const std::string& mode, std::int64_t wallStart = kBotGameClock + 21) {
    const nlohmann::json profile = {
        {"tutorial_single_done", true}, {"tutorial_multi_done", true}, {"currentGameMode", mode}};
    std::vector<Recording> games = playInARow(mode, wallStart, profile, 1);
    return games.empty() ? Recording{} : games.front();
}

// Takes a copy, so the cached marked recording keeps its mark.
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
    // Each n shifts the starting clock: n = 2 starts at kBotGameClock + 46. The lock is held while
    // the game is played, so a second caller waits instead of playing it again. References into a
    // std::map survive later insertions.
    if (it == games.end()) it = games.emplace(n, unmarked(play("game-single", kBotGameClock + 40 + 3 * n))).first;
    return it->second;
}

const std::vector<Recording>& botGamesInARow() {
    static const std::vector<Recording> games = [] {
        auto played = playInARow("game-single", kBotGameClock + 200,
                                 {{"tutorial_single_done", true}, {"tutorial_multi_done", true}}, 3);
        for (auto& g : played) g = unmarked(std::move(g));
        return played;
    }();
    return games;
}

const std::vector<Recording>& botGamesFrom(const nlohmann::json& profile, std::int64_t wallStart, int count,
                                           const nlohmann::json& beforeSecond) {
    static std::mutex mutex;
    static std::map<std::string, std::vector<Recording>> played;
    std::lock_guard lock(mutex);
    // Object keys are dumped in sorted order, so equal profiles give equal text whatever order
    // they were written in.
    const std::string key =
        profile.dump() + beforeSecond.dump() + "@" + std::to_string(wallStart) + "x" + std::to_string(count);
    auto it = played.find(key);
    if (it == played.end()) {
        auto games =
            playInARow(profile.value("currentGameMode", "game-single"), wallStart, profile, count, beforeSecond);
        for (auto& g : games) g = unmarked(std::move(g));
        it = played.emplace(key, std::move(games)).first;
    }
    return it->second;
}

const Recording& colourModeBotGame() {
    static const Recording game = unmarked(play("game-multi"));
    return game;
}

// Expects a well-formed recording: five bytes, a varint header length, the JSON header, the
// remaining data and an 8-byte checksum. The header's profile must have at least one key, because
// the inserted entry ends in a comma. Depth 2 inserts "zz":[[]], there.
std::string withDeepProfile(const std::string& recording, int depth) {
    auto varint = [](std::string& out, std::uint64_t v) {
        // Seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes
        // 0xAC 0x02.
        for (; v >= 0x80; v >>= 7) out.push_back(static_cast<char>((v & 0x7f) | 0x80));
        out.push_back(static_cast<char>(v));
    };
    size_t pos = 5;  // the magic and the version
    std::uint64_t size = 0;
    for (int shift = 0;; shift += 7) {
        const auto b = static_cast<unsigned char>(recording[pos++]);
        size |= std::uint64_t(b & 0x7f) << shift;
        if (!(b & 0x80)) break;
    }
    std::string header = recording.substr(pos, size);
    const std::string marker = "\"profile\":{";
    header.insert(header.find(marker) + marker.size(), "\"zz\":" + std::string(static_cast<size_t>(depth), '[') +
                                                           std::string(static_cast<size_t>(depth), ']') + ",");
    std::string out = recording.substr(0, 5);
    varint(out, header.size());
    // Skips the old header and drops the old checksum, which no longer matches.
    out += header + recording.substr(pos + size, recording.size() - pos - size - 8);
    std::uint64_t h = 1469598103934665603ull;
    // The cast keeps bytes from 0x80 up from being sign-extended into the high bits of the hash.
    for (char c : out) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((h >> (8 * i)) & 0xff));
    return out;
}

std::string base64(const std::string& bytes) {
    // The length includes the NUL: 3 bytes need 5, of which 4 are kept.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating NUL
    return out;
}

std::string gameBinary() { return (fs::path(QUILLOW_BINARY_DIR) / "quillow").string(); }

}  // namespace quillow::test
