// Recordings: what a recorded game replays to (its own trace, byte for byte), the files kept in the
// data folder, the command line's --replay and --verify, and recordings from outside.
#include "app/replay.h"

#include <SDL_image.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>

#include "app/context.h"
#include "app/modes.h"
#include "app/playlist.h"
#include "app/recording.h"
#include "app/scene_flow.h"
#include "app/startup.h"
#include "engine/core/log.h"
#include "game/autoplay.h"
#include "scenes/game_scene.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> lines(const fs::path& p) {
    std::ifstream in(p);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The recorded game's part of a whole run's trace: from its scene's creation (the `nth` game
// scene created) to the next scene's creation, both lines included, without the lifecycle calls
// of the scene it replaced, which belong to that scene's life and not to the game's.
std::vector<std::string> gameSlice(const std::vector<std::string>& all, int nth) {
    std::vector<std::string> out;
    int seen = 0;
    std::string mode;
    for (const auto& text : all) {
        const auto l = nlohmann::json::parse(text);
        const bool create = l.value("call", "") == "create";
        if (!mode.empty() && create) {
            out.push_back(text);
            break;
        }
        if (create && l.value("scene", "").rfind("game-", 0) == 0 && ++seen == nth) mode = l["scene"];
        if (mode.empty()) continue;
        if (l.contains("call") && l.value("scene", "") != mode) continue;
        out.push_back(text);
    }
    return out;
}

class ReplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "quillow-replay-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        bot.reset();
        recorder.reset();
        ctx.reset();
        eng.reset();
        fs::remove_all(dir);
    }

    // A whole run of the game with every game recorded and the trace written to run.jsonl.
    void start(const nlohmann::json& profile, const std::string& platform = "Win", int64_t seed = 1700000000) {
        engine::EngineConfig cfg;
        cfg.headless = true;
        cfg.render = false;
        cfg.wallStartSeconds = seed;
        cfg.platform.platformName = platform;
        cfg.platform.model = platform == "Android" ? "Android" : "Desktop";
        eng = std::make_unique<engine::Engine>(cfg);
        ASSERT_TRUE(eng->trace.open((dir / "run.jsonl").string()));
        ctx = std::make_unique<quillow::AppContext>(*eng, quillow::Settings{});
        quillow::registerScenes(*ctx);
        recorder = std::make_unique<quillow::Recorder>(*ctx, (dir / "data").string());
        quillow::startUp(*ctx, {(dir / "data").string(), profile});
    }

    void useBot(double letPass, uint64_t seed = 3) {
        bot = std::make_unique<quillow::Autoplay>(
            *eng, [this] { return quillow::runningGame(*eng); }, quillow::Autoplay::Options{letPass, seed});
    }

    // Plays until `games` games have been recorded (ten minutes at most each).
    void playUntilRecorded(int games = 1) {
        for (int i = 0; i < games * 1200 && recorded() < games; ++i) eng->runFor(500);
        if (recorded() < games) {
            eng->trace.close();
            const auto all = lines(dir / "run.jsonl");
            for (size_t i = all.size() > 25 ? all.size() - 25 : 0; i < all.size(); ++i) std::cerr << all[i] << "\n";
        }
        ASSERT_EQ(recorded(), games) << "the game did not end";
    }
    int recorded() const { return recorder->gamesRecorded(); }

    void tapNamed(const std::string& name) {
        std::function<const engine::DisplayObject*(const engine::DisplayObject&)> find =
            [&](const engine::DisplayObject& o) -> const engine::DisplayObject* {
            auto* g = dynamic_cast<const engine::Group*>(&o);
            if (!g) return o.name == name ? &o : nullptr;  // a scene's group has the scene's name
            for (const auto& c : g->children())
                if (auto* hit = find(*c)) return hit;
            return nullptr;
        };
        const auto* o = find(*eng->stage.root);
        ASSERT_NE(o, nullptr) << "nothing named " << name;
        const auto b = o->contentBounds();
        const double x = (b.xMin + b.xMax) / 2, y = (b.yMin + b.yMax) / 2;
        eng->input.queueTouch({7, engine::Phase::Began, x, y, x, y});
        eng->runFor(50);
        eng->input.queueTouch({7, engine::Phase::Ended, x, y, x, y});
    }

    // Replays the last recording with a trace and checks it against the run's own.
    void expectSameTrace(int nthGame = 1) {
        ASSERT_TRUE(recorder->last());
        const quillow::Recording& r = *recorder->last();
        eng->trace.close();
        const auto recordedLines = gameSlice(lines(dir / "run.jsonl"), nthGame);
        ASSERT_GT(recordedLines.size(), 10u);

        // Through the file kept in the data folder, as a player's replay would go.
        std::string error;
        const auto kept = quillow::readRecordingFile(recorder->folder() + "/last-" + r.mode + ".qrp", error);
        ASSERT_TRUE(kept) << error;
        quillow::ReplaySetup setup;
        setup.traceFile = (dir / "replay.jsonl").string();
        const auto o = quillow::replayRecording(*kept, setup, error);
        ASSERT_TRUE(error.empty()) << error;
        EXPECT_TRUE(o.handedOver);
        EXPECT_TRUE(o.lost);
        EXPECT_EQ(o.score, r.score);
        EXPECT_EQ(o.frames, r.lengthFrames);
        const auto replayed = lines(dir / "replay.jsonl");
        ASSERT_EQ(replayed.size(), recordedLines.size());
        for (size_t i = 0; i < replayed.size(); ++i) ASSERT_EQ(replayed[i], recordedLines[i]) << "line " << i + 1;
    }

    fs::path dir;
    std::unique_ptr<engine::Engine> eng;
    std::unique_ptr<quillow::AppContext> ctx;
    std::unique_ptr<quillow::Recorder> recorder;
    std::unique_ptr<quillow::Autoplay> bot;
};

const nlohmann::json kTutorialDone = {{"tutorial_single_done", true}};

TEST_F(ReplayTest, AScriptedGameReplaysToItsOwnTrace) {
    start(kTutorialDone);
    // Start, then hold the left half twice and the right half once; the blocks do the rest.
    eng->atTime(300, [this] { eng->input.queueTap(600, 600); });
    const struct {
        double ms;
        int id;
        engine::Phase phase;
        double x, y;
    } touches[] = {{2500, 0, engine::Phase::Began, 200.5, 400},   {2600, 0, engine::Phase::Moved, 230.25, 410},
                   {3400, 0, engine::Phase::Ended, 230.25, 410},  {4100, 1, engine::Phase::Began, 1000, 300},
                   {5000, 1, engine::Phase::Ended, 1000, 300},    {6000, 0, engine::Phase::Began, 150, 500},
                   {6100, 0, engine::Phase::Cancelled, 150, 500}, {7000, 0, engine::Phase::Began, 1.0 / 3, 200},
                   {7400, 0, engine::Phase::Ended, 1.0 / 3, 200}};
    for (const auto& t : touches)
        eng->atTime(t.ms, [this, t] { eng->input.queueTouch({t.id, t.phase, t.x, t.y, t.x, t.y}); });
    playUntilRecorded();
    // The tap's two touches and every one above but the move, which a game in play does not take.
    EXPECT_EQ(recorder->last()->inputs.size(), 10u);
    for (const auto& in : recorder->last()->inputs) EXPECT_NE(in.touch.phase, engine::Phase::Moved);
    EXPECT_FALSE(recorder->last()->bot);
    expectSameTrace();
}

TEST_F(ReplayTest, BotGamesReplayToTheirOwnTrace) {
    start(kTutorialDone);
    useBot(0.3);
    playUntilRecorded();
    EXPECT_GT(recorder->last()->score, 0);
    EXPECT_TRUE(recorder->last()->bot);  // its games say so
    expectSameTrace();
}

TEST_F(ReplayTest, TheTutorialAndTheGameAfterItReplay) {
    start(nlohmann::json::object());
    useBot(0.25);
    playUntilRecorded();
    expectSameTrace();
    EXPECT_NE(readAll(dir / "replay.jsonl").find(R"("step":"done")"), std::string::npos);
}

TEST_F(ReplayTest, AGameWithTheExtraLifeReplays) {
    start({{"tutorial_single_done", true}, {"extraLives", 3}});
    useBot(0.5);
    playUntilRecorded();
    EXPECT_EQ(recorder->last()->profile["extraLives"], 3);
    expectSameTrace();
}

// The second game of a run starts from the results screen, with the fade of play again still
// running and the profile, the sounds and the playlist where the first game left them.
TEST_F(ReplayTest, TheGameAfterPlayAgainReplays) {
    start(kTutorialDone);
    useBot(0.5);
    playUntilRecorded();
    eng->runFor(2500);
    tapNamed("retry");
    playUntilRecorded(2);
    EXPECT_EQ(recorder->last()->fromScreen, "retry");
    expectSameTrace(2);
}

// A run begun at the largest clock --seed takes records games that replay from their kept files,
// the second one too, begun when the clock had moved past that value; a finger of the largest id
// is recorded as it came.
TEST_F(ReplayTest, GamesOfARunBegunAtTheLargestSeedReplay) {
    start(kTutorialDone, "Win", quillow::recording_limits::kMaxSeedOption);
    useBot(1.0);
    eng->atTime(3000, [this] { eng->input.queueTouch({INT32_MAX, engine::Phase::Began, 5, 400, 5, 400}); });
    eng->atTime(3200, [this] { eng->input.queueTouch({INT32_MAX, engine::Phase::Ended, 60, 400, 5, 400}); });
    playUntilRecorded();
    eng->runFor(2500);
    tapNamed("retry");
    playUntilRecorded(2);
    EXPECT_GT(recorder->last()->seed, quillow::recording_limits::kMaxSeedOption);
    expectSameTrace(2);
    std::string error;
    const auto first = quillow::readRecordingFile(recorder->folder() + "/best-game-single.qrp", error);
    ASSERT_TRUE(first) << error;
    EXPECT_TRUE(std::any_of(first->inputs.begin(), first->inputs.end(),
                            [](const auto& in) { return !in.isKey && in.touch.id == INT32_MAX; }));
}

TEST_F(ReplayTest, AColourModeGameReplays) {
    start({{"currentGameMode", "game-multi"}, {"tutorial_multi_done", true}});
    useBot(0.3);
    playUntilRecorded();
    EXPECT_EQ(recorder->last()->mode, "game-multi");
    EXPECT_GT(recorder->last()->score, 0);
    expectSameTrace();
    std::string error;
    EXPECT_TRUE(quillow::readRecordingFile(recorder->folder() + "/best-game-multi.qrp", error)) << error;
}

// Phones open on the splash, which starts the music: the track playing is part of the start.
TEST_F(ReplayTest, AnAndroidGameWithMusicReplays) {
    start(kTutorialDone, "Android");
    useBot(0.3);
    playUntilRecorded();
    EXPECT_TRUE(recorder->last()->musicPlaying);
    expectSameTrace();
}

// Held arrow keys are fingers: the recording holds the touches they became, and the replay must
// not make them a second time from the keys.
TEST_F(ReplayTest, KeyboardFingersReplayOnce) {
    start(kTutorialDone);
    eng->atTime(300, [this] { eng->input.queueTap(600, 600); });
    for (double at = 2000; at < 9000; at += 1400) {
        eng->atTime(at, [this] { eng->input.queueKey({"left", "down"}); });
        eng->atTime(at + 600, [this] { eng->input.queueKey({"left", "up"}); });
    }
    playUntilRecorded();
    int keyTouches = 0;
    for (const auto& in : recorder->last()->inputs) keyTouches += !in.isKey && in.touch.id >= 1000;
    EXPECT_GE(keyTouches, 8);
    expectSameTrace();
}

// Where a game begins and ends, as the recorder and the replay see it, over the ways a player
// enters and leaves games: every game lost is kept once, a game left before its loss is not, and
// the last one kept replays to the same hand-over frame and the same trace, from its creation
// line to the next scene's. (A finger held across a game's creation is the table of the test
// after this one.)
TEST_F(ReplayTest, RecorderAndReplaySeeTheSameGameBoundaries) {
    const auto reach = [this](const std::string& scene) {
        for (int i = 0; i < 100 && eng->composer.currentSceneName() != scene; ++i) eng->runFor(100);
        ASSERT_EQ(eng->composer.currentSceneName(), scene);
        eng->runFor(500);
    };
    const struct Case {
        const char* name;
        nlohmann::json profile;
        std::function<void()> play;
        int gameScenes, kept;  // game scenes built in the run, games kept
        const char* mode;
        const char* fromScreen;  // of the last game kept
    } cases[] = {
        {"played to a loss", kTutorialDone,
         [&] {
             useBot(0.4);
             playUntilRecorded();
         },
         1, 1, "game-single", ""},
        {"left for the challenges screen and back, then played", kTutorialDone,
         [&] {
             eng->runFor(500);
             tapNamed("challenges");
             reach("challenges");
             ASSERT_TRUE(ctx->back);
             ctx->back->goBack();
             reach("game-single");
             useBot(0.4);
             playUntilRecorded();
         },
         2, 1, "game-single", "challenges"},
        {"left for the colour mode, then played there",
         nlohmann::json{{"tutorial_single_done", true}, {"tutorial_multi_done", true}},
         [&] {
             eng->runFor(500);
             tapNamed("multiIcon");
             reach("game-multi");
             useBot(0.4);
             playUntilRecorded();
         },
         2, 1, "game-multi", "game-single"},
        {"played again from the results screen", kTutorialDone,
         [&] {
             useBot(0.4);
             playUntilRecorded();
             eng->runFor(2500);
             tapNamed("retry");
             playUntilRecorded(2);
         },
         2, 2, "game-single", "retry"},
        {"the tutorial, then the game it leads to", nlohmann::json::object(),
         [&] {
             useBot(0.25);
             playUntilRecorded();
         },
         1, 1, "game-single", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        start(c.profile);
        c.play();
        ASSERT_EQ(recorded(), c.kept);
        EXPECT_EQ(recorder->last()->mode, c.mode);
        EXPECT_EQ(recorder->last()->fromScreen, c.fromScreen);
        expectSameTrace(c.gameScenes);
        // The run's own trace counts the same games: scenes built, and lost before the next scene.
        int built = 0, lostBeforeNext = 0;
        bool lost = false;
        for (const auto& text : lines(dir / "run.jsonl")) {
            const auto l = nlohmann::json::parse(text);
            if (l["event"] == "lose") lost = true;
            if (l["event"] != "scene" || l["call"] != "create") continue;
            lostBeforeNext += lost;
            lost = false;
            built += quillow::isGameScene(l["scene"].get<std::string>());
        }
        EXPECT_EQ(built, c.gameScenes);
        EXPECT_EQ(lostBeforeNext, c.kept);
    }
}

// A finger already down when a game scene is built belongs to the screen it went down on: its
// release reaches no one in the game, live or replayed (the recording holds it all the same), so
// an honest game verifies.
TEST_F(ReplayTest, AFingerHeldAcrossTheGamesCreationChangesNeitherTheGameNorItsReplay) {
    const struct {
        const char* name;
        const char* platform;
        bool afterPlayAgain;  // held during the results screen's challenge panel, then "play again"
    } cases[] = {{"held on the splash, released on the overlay", "Android", false},
                 {"held during the challenge panel, released in the new game", "Win", true}};
    constexpr int kHeld = 8;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        start(kTutorialDone, c.platform);
        if (c.afterPlayAgain) {
            useBot(0.5);
            playUntilRecorded();
            bot.reset();        // it comes back once the finger is up, so that the overlay waits for a tap
            eng->runFor(2500);  // the panel is up
        }
        const auto gameBuilt = [this] { return quillow::runningGame(*eng) != nullptr; };
        ASSERT_FALSE(gameBuilt());  // on the splash, or on the results screen
        eng->input.queueTouch({kHeld, engine::Phase::Began, 40, 40, 40, 40});
        eng->runFor(50);
        if (c.afterPlayAgain) tapNamed("retry");
        for (int i = 0; i < 400 && !gameBuilt(); ++i) eng->runFor(50);
        ASSERT_TRUE(gameBuilt());
        eng->runFor(1500);  // past the fade into it
        eng->input.queueTouch({kHeld, engine::Phase::Ended, 40, 40, 40, 40});
        eng->runFor(100);
        useBot(0.5);
        const int games = c.afterPlayAgain ? 2 : 1;
        playUntilRecorded(games);
        // The release is in the recording, without its press.
        int began = 0, ended = 0;
        for (const auto& in : recorder->last()->inputs) {
            if (in.isKey || in.touch.id != kHeld) continue;
            began += in.touch.phase == engine::Phase::Began;
            ended += in.touch.phase == engine::Phase::Ended;
        }
        EXPECT_EQ(began, 0);
        EXPECT_EQ(ended, 1);
        expectSameTrace(games);
    }
}

TEST_F(ReplayTest, KeepsTheLastAndTheBestGameOfTheMode) {
    start(kTutorialDone);
    // A kept best game that cannot be read is set aside for the player, not written over.
    fs::create_directories(recorder->folder());
    std::ofstream(recorder->folder() + "/best-game-single.qrp") << "QRP but damaged";
    engine::LogCapture log;
    useBot(0.2);
    playUntilRecorded();
    EXPECT_EQ(log.count("the best game's recording could not be read"), 1u) << log.text();
    const int64_t first = recorder->last()->score;
    eng->runFor(2500);
    tapNamed("retry");
    bot.reset();  // nobody plays the second game after its start tap: it scores nothing
    for (int i = 0; i < 100 && eng->composer.currentSceneName() != "game-single"; ++i) eng->runFor(100);
    eng->runFor(1000);
    eng->input.queueTap(600, 600);
    playUntilRecorded(2);
    std::string error;
    const auto last = quillow::readRecordingFile(recorder->folder() + "/last-game-single.qrp", error);
    const auto best = quillow::readRecordingFile(recorder->folder() + "/best-game-single.qrp", error);
    ASSERT_TRUE(last && best) << error;
    EXPECT_EQ(last->score, 0);
    EXPECT_EQ(best->score, first);
    EXPECT_GT(first, 0);
    EXPECT_EQ(best->fromScreen, "");
    EXPECT_EQ(last->fromScreen, "retry");
    int aside = 0;
    for (const auto& f : fs::directory_iterator(recorder->folder())) {
        EXPECT_EQ(f.path().extension(), ".qrp");
        if (f.path().filename().string().starts_with("best-game-single.damaged-")) {
            ++aside;
            std::ifstream in(f.path());
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "QRP but damaged");
        }
    }
    EXPECT_EQ(aside, 1);
    // A 90 s game is a few KB: the profile and the start as compact JSON, the inputs delta-coded.
    EXPECT_LT(fs::file_size(recorder->folder() + "/best-game-single.qrp"), 8000u);
    EXPECT_FALSE(best->profile.contains("createdAccount"));
}

// --- The format -------------------------------------------------------------------------------

quillow::Recording sampleRecording() {
    quillow::Recording r;
    r.build = quillow::buildId();
    r.mode = "game-single";
    r.platform = "Win";
    r.model = "Desktop";
    r.pixelWidth = 1200;
    r.pixelHeight = 800;
    r.contentWidth = 1200;
    r.contentHeight = 800;
    r.seed = 1700000000;
    r.startMs = 1000.0 / 60 * 7;
    r.profile = kTutorialDone;
    r.tracks = quillow::Playlist::defaultTracks();
    r.lengthFrames = 600;
    r.score = 12;
    return r;
}

TEST(RecordingFormat, RoundTripsEveryKindOfInputExactly) {
    auto r = sampleRecording();
    // Grid points as deltas, points off the grid as they were, new and repeated ids, keys.
    const struct {
        uint32_t frame;
        bool key;
        int id;
        engine::Phase phase;
        double x, y;
        const char* keyName;
    } inputs[] = {{0, false, 900, engine::Phase::Began, 600, 600, ""},
                  {0, false, 900, engine::Phase::Ended, 600, 600, ""},
                  {30, false, 0, engine::Phase::Began, 200.0625, 399.5, ""},
                  {31, false, 0, engine::Phase::Moved, 1.0 / 3, -2, ""},
                  {31, true, 0, engine::Phase::Began, 0, 0, "back"},
                  {400, false, 1000, engine::Phase::Cancelled, 1e6, 0, ""},
                  {600, true, 0, engine::Phase::Began, 0, 0, "left"}};
    for (const auto& in : inputs) {
        quillow::Recording::Input e;
        e.frame = in.frame;
        e.isKey = in.key;
        e.touch = {in.id, in.phase, in.x, in.y, in.x, in.y};
        e.key = {in.keyName, in.frame == 600 ? "up" : "down"};
        r.inputs.push_back(e);
    }
    r.channels = {{5, "plop1.wav", false, 12.5, 0}};
    r.bot = true;
    std::string error;
    const auto back = quillow::decodeRecording(quillow::encodeRecording(r), error);
    ASSERT_TRUE(back) << error;
    EXPECT_TRUE(back->bot);
    EXPECT_EQ(back->startMs, r.startMs);
    EXPECT_EQ(back->profile, r.profile);
    EXPECT_EQ(back->channels.size(), 1u);
    ASSERT_EQ(back->inputs.size(), r.inputs.size());
    for (size_t i = 0; i < r.inputs.size(); ++i) {
        const auto &a = r.inputs[i], &b = back->inputs[i];
        EXPECT_EQ(a.frame, b.frame) << i;
        EXPECT_EQ(a.isKey, b.isKey) << i;
        if (a.isKey) {
            EXPECT_EQ(a.key.keyName, b.key.keyName) << i;
            EXPECT_EQ(a.key.phase, b.key.phase) << i;
        } else {
            EXPECT_EQ(a.touch.id, b.touch.id) << i;
            EXPECT_EQ(a.touch.phase, b.touch.phase) << i;
            EXPECT_EQ(a.touch.x, b.touch.x) << i;
            EXPECT_EQ(a.touch.y, b.touch.y) << i;
        }
    }
}

}  // namespace

// --- Recordings from outside --------------------------------------------------------------------

namespace {

// The checksum a recording ends with (FNV-1a over everything before it), so that a test can
// build or mutate recordings the checksum would otherwise turn away at the door.
std::string sealed(std::string body) {
    uint64_t h = 1469598103934665603ull;
    for (char c : body) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    for (int i = 0; i < 8; ++i) body.push_back(static_cast<char>((h >> (8 * i)) & 0xff));
    return body;
}

std::string varint(uint64_t v) {
    std::string out;
    for (; v >= 0x80; v >>= 7) out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    out.push_back(static_cast<char>(v));
    return out;
}

// A recording with this header and these raw input bytes.
std::string withHeader(const nlohmann::json& header, const std::string& inputs = varint(0), int version = 1) {
    const std::string text = header.dump();
    return sealed("QRPL" + varint(static_cast<uint64_t>(version)) + varint(text.size()) + text + inputs);
}

nlohmann::json headerOf(const quillow::Recording& r) {
    const std::string bytes = quillow::encodeRecording(r);
    size_t pos = 5;  // magic and version
    uint64_t size = 0;
    for (int shift = 0;; shift += 7) {
        const auto b = static_cast<unsigned char>(bytes[pos++]);
        size |= uint64_t(b & 0x7f) << shift;
        if (!(b & 0x80)) break;
    }
    return nlohmann::json::parse(bytes.substr(pos, size));
}

}  // namespace

TEST(HostileRecordings, EveryTruncationIsRefused) {
    auto r = sampleRecording();
    for (int i = 0; i < 40; ++i) {
        quillow::Recording::Input in;
        in.frame = static_cast<uint32_t>(i * 10);
        in.touch = {i % 3, i % 2 ? engine::Phase::Ended : engine::Phase::Began, 100.5 + i, 1.0 / (i + 3), 0, 0};
        r.inputs.push_back(in);
    }
    const std::string bytes = quillow::encodeRecording(r);
    for (size_t n = 0; n < bytes.size(); ++n) {
        std::string error;
        EXPECT_FALSE(quillow::decodeRecording(bytes.substr(0, n), error)) << n;
        EXPECT_FALSE(error.empty()) << n;
        // Cut and sealed again: the parser itself must find the cut.
        if (n > 4 && n < bytes.size() - 8) {
            EXPECT_FALSE(quillow::decodeRecording(sealed(bytes.substr(0, n)), error)) << n;
        }
    }
}

TEST(HostileRecordings, MalformedHeadersAndInputsAreRefusedWithTheirReason) {
    const auto good = headerOf(sampleRecording());
    auto with = [&](const char* key, nlohmann::json value) {
        auto h = good;
        h[key] = std::move(value);
        return withHeader(h);
    };
    const struct {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"not a recording", "PNG\x89 and then some bytes", "not a recording"},
        {"a newer format", withHeader(good, varint(0), 7), "version 7"},
        {"a damaged byte",
         [&] {
             auto b = withHeader(good);
             b[12] ^= 1;
             return b;
         }(),
         "checksum"},
        {"a header claiming a terabyte", sealed("QRPL" + varint(1) + varint(1ull << 40) + "{}"), "header too large"},
        {"a header that is not JSON", sealed("QRPL" + varint(1) + varint(5) + "{{{{{" + varint(0)), "not JSON"},
        {"an unknown mode", with("mode", "game-triple"), "mode"},
        {"an unknown platform", with("platform", "Amiga"), "platform"},
        {"a profile that is a list", with("profile", nlohmann::json::array({1, 2})), "profile"},
        {"a billion lives", with("profile", {{"myLives", 1e9}}), "myLives out of range"},
        {"no device", with("device", nlohmann::json::array()), "sizes"},
        {"a zero device", with("device", {0, 800}), "device size"},
        {"an hour and more", with("frames", 60 * 60 * 60 + 1), "frames"},
        {"a negative score", with("score", -5), "score"},
        {"a seed of text", with("seed", "tomorrow"), "seed"},
        {"a sound outside the folder", with("channels", {{4, "../../../etc/passwd", false, 0, 0}}), "channel"},
        {"two sounds on one channel", with("channels", {{4, "a.wav", false, 0, 0}, {4, "b.wav", false, 0, 0}}),
         "channel"},
        {"someone else's music",
         with("music", {{"table", {"/dev/zero"}}, {"index", 1}, {"playing", true}, {"startedAt", 0}}), "playlist"},
        {"a billion inputs", withHeader(good, varint(1000000000)), "too many inputs"},
        {"an input after the end",
         withHeader(good, varint(1) + varint(601) + std::string(1, '\0') + varint(0) + varint(0)), "after the end"},
        {"an unknown input kind", withHeader(good, varint(1) + varint(0) + std::string(1, '\x07')), "unknown kind"},
        {"a touch far away",
         withHeader(good,
                    varint(1) + varint(0) + std::string(1, '\x08') + std::string(8, '\x7f') + std::string(8, '\0')),
         "out of range"},
        {"a key without a name", withHeader(good, varint(1) + varint(0) + std::string(1, '\x04') + varint(0)),
         "key name"},
        {"bytes after the inputs", withHeader(good, varint(0) + "extra"), "after the last input"},
        {"too large", std::string(5 << 20, 'Q'), "too large"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(quillow::decodeRecording(c.bytes, error)) << c.name;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    }
    std::string error;
    EXPECT_TRUE(quillow::decodeRecording(withHeader(good), error)) << "the unmutated header is fine: " << error;
}

// One table of limits for the recorder and every reader: at each limit a recording reads back, and
// one step past it the reader refuses it (so the recorder keeps no such game:
// ReplayTest.AGamePastTheLimitsIsNotKept).
TEST(RecordingLimits, AtEachLimitARecordingReadsAndOneStepPastItIsRefused) {
    namespace limit = quillow::recording_limits;
    using Change = std::function<void(quillow::Recording&)>;
    auto touches = [](size_t n, int id, double x, double y) {
        return [=](quillow::Recording& r) {
            quillow::Recording::Input in;
            in.touch = {id, engine::Phase::Moved, x, y, x, y};
            r.inputs.assign(n, in);
        };
    };
    auto key = [](size_t length) {
        return [=](quillow::Recording& r) {
            quillow::Recording::Input in;
            in.isKey = true;
            in.key = {std::string(length, 'k'), "down"};
            r.inputs.assign(1, in);
        };
    };
    // Points off the grid are two raw doubles each: enough of them fill the file to its limit.
    const size_t base = quillow::encodeRecording(sampleRecording()).size(), rawInput = 18;
    const size_t fill = (limit::kMaxBytes - base - 4) / rawInput;
    const struct {
        const char* name;
        Change atLimit, pastLimit;
        const char* reason;
    } cases[] = {
        {"seed", [](auto& r) { r.seed = limit::kMaxSeed; }, [](auto& r) { r.seed = limit::kMaxSeed + 1; }, "seed"},
        {"frames", [](auto& r) { r.lengthFrames = limit::kMaxFrames; },
         [](auto& r) { r.lengthFrames = limit::kMaxFrames + 1; }, "frames"},
        {"claimed score", [](auto& r) { r.score = limit::kMaxScore; }, [](auto& r) { r.score = limit::kMaxScore + 1; },
         "score"},
        {"running total", [](auto& r) { r.profile["score_total"] = quillow::kMaxScoreTotal; },
         [](auto& r) { r.profile["score_total"] = quillow::kMaxScoreTotal + 1; }, "score_total out of range"},
        {"touch id", touches(1, static_cast<int>(limit::kMaxTouchId), 1, 1), touches(1, -1, 1, 1), "touch id"},
        {"point", touches(1, 0, limit::kMaxCoordinate, -limit::kMaxCoordinate),
         touches(1, 0, limit::kMaxCoordinate + 1, 0), "point out of range"},
        {"point off the grid", touches(1, 0, limit::kMaxCoordinate - 1.0 / 3, 0),
         touches(1, 0, limit::kMaxCoordinate + 1.0 / 3, 0), "point out of range"},
        {"key name", key(limit::kMaxKeyName), key(limit::kMaxKeyName + 1), "key name"},
        {"inputs", touches(limit::kMaxInputs, 0, 1, 1), touches(limit::kMaxInputs + 1, 0, 1, 1), "too many inputs"},
        {"file size", touches(fill, 0, 1.0 / 3, 1), touches(fill + 2, 0, 1.0 / 3, 1), "too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = sampleRecording();
        c.atLimit(r);
        std::string error;
        const std::string at = quillow::encodeRecording(r);
        EXPECT_LE(at.size(), limit::kMaxBytes);
        EXPECT_TRUE(quillow::decodeRecording(at, error)) << error;
        r = sampleRecording();
        c.pastLimit(r);
        EXPECT_FALSE(quillow::decodeRecording(quillow::encodeRecording(r), error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

// A game with more inputs than a reader takes (a finger moved for an hour, in effect) is not kept:
// neither --replay nor a server could open the file.
TEST_F(ReplayTest, AGamePastTheLimitsIsNotKept) {
    start(kTutorialDone);
    useBot(1.0);
    eng->atTime(2000, [this] {
        for (size_t i = 0; i <= quillow::recording_limits::kMaxInputs; ++i)
            // Releases never begun: recorded as delivered, and no game sees them (a game in play
            // takes no moves at all).
            eng->input.queueTouch({98 + static_cast<int>(i % 2), engine::Phase::Ended, 10, 10, 10, 10});
    });
    playUntilRecorded();
    ASSERT_TRUE(recorder->last());
    EXPECT_GT(recorder->last()->inputs.size(), quillow::recording_limits::kMaxInputs);
    EXPECT_FALSE(fs::exists(recorder->folder() + "/last-game-single.qrp"));
    EXPECT_FALSE(fs::exists(recorder->folder() + "/best-game-single.qrp"));
}

// Random mutations of a real game's recording, sealed again so that they get past the checksum:
// each is refused with a reason or, when it still reads, plays without a crash (the sanitizers
// watch) and ends within its frames.
TEST_F(ReplayTest, MutatedRecordingsAreRefusedOrPlaySafely) {
    start(kTutorialDone);
    useBot(0.5);
    playUntilRecorded();
    std::string bytes = quillow::encodeRecording(*recorder->last());
    bytes.resize(bytes.size() - 8);  // without its checksum
    std::mt19937_64 rng(17);
    int refused = 0, played = 0;
    for (int i = 0; i < 1500; ++i) {
        std::string m = bytes;
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            const size_t at = rng() % m.size();
            switch (rng() % 4) {
                case 0:
                    m[at] = static_cast<char>(rng());
                    break;
                case 1:
                    m[at] ^= static_cast<char>(1 << (rng() % 8));
                    break;
                case 2:
                    m.erase(at, 1 + rng() % 8);
                    break;
                default: {
                    const size_t n = 1 + rng() % 4;
                    m.insert(at, n, static_cast<char>(rng()));
                    break;
                }
            }
            if (m.empty()) m.push_back('Q');  // never empty
        }
        std::string error;
        quillow::RecordingLimits limits;
        limits.maxFrames = 5000;  // a game that runs on without input stops soon
        const auto r = quillow::decodeRecording(sealed(m), error, limits);
        if (!r) {
            EXPECT_FALSE(error.empty());
            ++refused;
            continue;
        }
        if (played >= 25) continue;  // replaying is the slow part: a sample of those that read
        ++played;
        const auto o = quillow::replayRecording(*r, {}, error);
        EXPECT_LE(o.frames, r->lengthFrames + 1);
    }
    EXPECT_GT(refused, 100);
    EXPECT_GT(played, 0);
}

TEST(VerifyLimits, AVerificationThatSpinsIsStoppedByItsCpuLimit) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        quillow::applyVerifyLimits({1, 1ll << 30});
        volatile uint64_t spins = 0;
        for (;;) spins = spins + 1;
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL) << WTERMSIG(status);
}

// A process verifying one recording after another: each gets its budget on top of what the
// process has used, so the limit does not add up over the jobs, and a job past it is stopped.
TEST(VerifyLimits, EachVerificationGetsItsOwnCpuBudget) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        volatile uint64_t spins = 0;
        const std::clock_t start = std::clock();
        while (std::clock() - start < CLOCKS_PER_SEC * 3 / 10) spins = spins + 1;  // an earlier job
        quillow::limitNextVerification(1);
        for (;;) spins = spins + 1;
    }
    int status = 0;
    rusage used{};
    ASSERT_EQ(::wait4(child, &status, 0, &used), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGXCPU);
    const double seconds = static_cast<double>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
                           static_cast<double>(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
    EXPECT_GT(seconds, 1.25);  // the earlier job's 0.3 s and then a whole second more
    EXPECT_LT(seconds, 4.0);
}

// --- The command line -------------------------------------------------------------------------

namespace {

struct Ran {
    int code = -1;
    std::string out;
};

// Runs the game binary with these arguments; stdout is kept, stderr goes to a file beside it.
Ran runQuillow(const std::string& args, const fs::path& dir) {
    const fs::path binary = fs::path(QUILLOW_BINARY_DIR) / "quillow", out = dir / "stdout.txt";
    const std::string cmd = "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy " + binary.string() + " " + args + " > " +
                            out.string() + " 2> " + (dir / "stderr.txt").string();
    const int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readAll(out)};
}

}  // namespace

class ReplayCommandLine : public ReplayTest {};

// A bot game played by the binary, then watched headless with a trace and verified.
TEST_F(ReplayCommandLine, ReplayTracesMatchAndVerifyPrintsOneLine) {
    ASSERT_TRUE(fs::exists(fs::path(QUILLOW_BINARY_DIR) / "quillow"));
    std::ofstream(dir / "profile.json") << kTutorialDone.dump();
    const std::string data = (dir / "data").string();
    ASSERT_EQ(
        runQuillow("--headless --seed 1700000100 --data-dir " + data + " --profile " + (dir / "profile.json").string() +
                       " --autoplay-pass 40 --run-ms 120000 --trace " + (dir / "run.jsonl").string(),
                   dir)
            .code,
        0);
    const std::string botsGame = data + "/replays/last-game-single.qrp";
    ASSERT_TRUE(fs::exists(botsGame));
    ASSERT_EQ(runQuillow("--headless --replay " + botsGame + " --trace " + (dir / "replay.jsonl").string(), dir).code,
              0);
    EXPECT_EQ(lines(dir / "replay.jsonl"), gameSlice(lines(dir / "run.jsonl"), 1));

    // The bot's game says so and is never verified, whatever it replays to.
    const Ran bots = runQuillow("--verify " + botsGame, dir);
    EXPECT_EQ(bots.code, 0);
    const auto b = nlohmann::json::parse(bots.out);
    EXPECT_EQ(b["bot"], true);
    EXPECT_EQ(b["consistent"], false);
    EXPECT_EQ(b["refused"], "made by the built-in player");
    EXPECT_FALSE(b.contains("score"));

    // The bot plays at a person's pace: without its mark, its game is one a person could have made.
    std::string error;
    auto r = quillow::readRecordingFile(botsGame, error);
    ASSERT_TRUE(r) << error;
    ASSERT_TRUE(r->bot);
    r->bot = false;
    const std::string last = (dir / "person.qrp").string();
    ASSERT_TRUE(quillow::writeRecordingFile(last, *r, error)) << error;
    const Ran verified = runQuillow("--verify " + last, dir);
    EXPECT_EQ(verified.code, 0);
    const auto j = nlohmann::json::parse(verified.out);
    EXPECT_EQ(std::count(verified.out.begin(), verified.out.end(), '\n'), 1);
    EXPECT_EQ(j["consistent"], true);
    EXPECT_EQ(j["mode"], "game-single");
    EXPECT_GT(j["score"].get<int>(), 0);
    EXPECT_EQ(j["score"], j["claimed_score"]);
    EXPECT_GT(j["length_ms"].get<double>(), 10000);

    EXPECT_GT(j["input"]["touches_1s"].get<int>(), 0);

    // The same game claiming more than it scored replays to its own score.
    r->score += 10;
    ASSERT_TRUE(quillow::writeRecordingFile((dir / "claimed.qrp").string(), *r, error)) << error;
    const Ran claimed = runQuillow("--verify " + (dir / "claimed.qrp").string(), dir);
    EXPECT_EQ(claimed.code, 0);
    const auto c = nlohmann::json::parse(claimed.out);
    EXPECT_EQ(c["consistent"], false);
    EXPECT_EQ(c["score"], j["score"]);

    // Another build's recording is not replayed: its game may play differently here.
    r->score -= 10;
    r->build = "0123456789ab-Release";
    ASSERT_TRUE(quillow::writeRecordingFile((dir / "other.qrp").string(), *r, error)) << error;
    const Ran other = runQuillow("--verify " + (dir / "other.qrp").string(), dir);
    EXPECT_EQ(other.code, 3);
    EXPECT_EQ(nlohmann::json::parse(other.out)["error"], "unknown build");

    std::ofstream(dir / "junk.qrp") << "QRPL\x01 certainly not a game";
    const Ran junk = runQuillow("--verify " + (dir / "junk.qrp").string(), dir);
    EXPECT_EQ(junk.code, 2);
    EXPECT_TRUE(nlohmann::json::parse(junk.out).contains("error"));
    EXPECT_EQ(runQuillow("--verify " + (dir / "missing.qrp").string(), dir).code, 2);
}

// One process verifying recordings one after another answers each as --verify alone does, and a
// game after junk or another build's game still verifies. Input out of step ends it.
TEST_F(ReplayCommandLine, VerifyStreamAnswersEachRecordingAsVerifyDoes) {
    start(kTutorialDone);
    useBot(0.4);
    playUntilRecorded();
    auto r = *recorder->last();
    r.bot = false;  // as a person's game (the bot's own are refused: ReplayTracesMatchAndVerifyPrintsOneLine)
    const std::string genuine = quillow::encodeRecording(r);
    r.score += 10;
    const std::string claimsMore = quillow::encodeRecording(r);
    r.score -= 10;
    r.build = "0123456789ab-Release";
    const std::string otherBuild = quillow::encodeRecording(r);
    // A start nested 100,000 deep: once it crashed the process, and every recording after it
    // went unanswered.
    const std::string header = headerOf(r).dump(), marker = "\"profile\":{";
    std::string deepHeader = header;
    deepHeader.insert(deepHeader.find(marker) + marker.size(),
                      "\"zz\":" + std::string(100000, '[') + std::string(100000, ']') + ",");
    const std::string deep = sealed("QRPL" + varint(1) + varint(deepHeader.size()) + deepHeader + varint(0));
    const std::vector<std::string> recordings = {genuine, "QRPL\x01 certainly not a game", deep, otherBuild, claimsMore,
                                                 genuine};
    std::string input;
    std::vector<std::string> alone;
    for (size_t i = 0; i < recordings.size(); ++i) {
        input += std::to_string(recordings[i].size()) + "\n" + recordings[i];
        const fs::path file = dir / ("r" + std::to_string(i) + ".qrp");
        std::ofstream(file, std::ios::binary) << recordings[i];
        alone.push_back(runQuillow("--verify " + file.string(), dir).out);
    }
    std::ofstream(dir / "in.bin", std::ios::binary) << input;
    const Ran stream = runQuillow("--verify-stream < " + (dir / "in.bin").string(), dir);
    EXPECT_EQ(stream.code, 0);
    std::string expected;
    for (const auto& a : alone) expected += a;
    EXPECT_EQ(stream.out, expected);
    EXPECT_EQ(nlohmann::json::parse(alone.back())["consistent"], true);
    EXPECT_NE(alone[2].find("nested more than 32 levels deep"), std::string::npos) << alone[2];

    const struct {
        const char* name;
        std::string frame;
        const char* reason;
        bool last = false;  // the input ends with it
    } bad[] = {
        {"a length that is no number", "12x\n", "decimal digits"},
        {"an empty length", "\n", "empty length"},
        {"a length of ten digits", "1234567890\n", "decimal digits"},
        {"a length past the recording limit", "50000000\n", "too large"},
        {"a recording cut short", "99999\nQRPL", "ended inside a recording"},
        {"a length cut short", "12", "ended inside a length", true},
    };
    const std::string first = std::to_string(genuine.size()) + "\n" + genuine;
    for (const auto& c : bad) {
        std::ofstream(dir / "in.bin", std::ios::binary) << first << c.frame << (c.last ? "" : first);
        const Ran out = runQuillow("--verify-stream < " + (dir / "in.bin").string(), dir);
        EXPECT_EQ(out.code, 2) << c.name;
        const auto answers = out.out.find('\n');
        ASSERT_NE(answers, std::string::npos) << c.name;
        EXPECT_EQ(out.out.substr(0, answers + 1), alone.front()) << c.name;
        const auto last = nlohmann::json::parse(out.out.substr(answers + 1), nullptr, false);
        ASSERT_TRUE(last.is_object()) << c.name << ": " << out.out;  // one line: nothing after the refusal
        EXPECT_NE(last.value("error", "").find(c.reason), std::string::npos) << c.name << ": " << last.dump();
    }
}

// Watching a recording in a window: the same game as headless, drawn (the frame 3 s in matches
// the headless replay's frame of the same moment).
TEST_F(ReplayTest, AWindowReplayShowsTheSameGame) {
    if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
    start(kTutorialDone);
    useBot(0.3);
    playUntilRecorded();
    const std::string file = recorder->folder() + "/last-game-single.qrp";
    const fs::path binary = fs::path(QUILLOW_BINARY_DIR) / "quillow";
    const std::string common = " --replay " + file + " --run-ms 3500 --screenshot 3000:";
    const std::string window = "cd " + dir.string() +
                               " && env -u SDL_VIDEODRIVER SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 "
                               "timeout 60 xvfb-run -a -s '-screen 0 1600x1000x24' " +
                               binary.string() + common + "window.png --trace window.jsonl > window.log 2>&1";
    ASSERT_EQ(std::system(window.c_str()), 0) << readAll(dir / "window.log");
    const std::string headless = "cd " + dir.string() + " && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy " +
                                 binary.string() + " --headless" + common +
                                 "headless.png --trace headless.jsonl > headless.log 2>&1";
    ASSERT_EQ(std::system(headless.c_str()), 0) << readAll(dir / "headless.log");
    EXPECT_EQ(lines(dir / "window.jsonl"), lines(dir / "headless.jsonl"));

    SDL_Surface* a = IMG_Load((dir / "window.png").c_str());
    SDL_Surface* b = IMG_Load((dir / "headless.png").c_str());
    ASSERT_TRUE(a && b) << IMG_GetError();
    SDL_Surface* wa = SDL_ConvertSurfaceFormat(a, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_Surface* wb = SDL_ConvertSurfaceFormat(b, SDL_PIXELFORMAT_RGBA32, 0);
    ASSERT_EQ(wa->w, wb->w);
    ASSERT_EQ(wa->h, wb->h);
    long differing = 0, coloured = 0;
    for (int y = 0; y < wa->h; ++y) {
        const auto* ra = static_cast<const Uint8*>(wa->pixels) + y * wa->pitch;
        const auto* rb = static_cast<const Uint8*>(wb->pixels) + y * wb->pitch;
        for (int x = 0; x < wa->w * 4; x += 4) {
            differing +=
                std::abs(ra[x] - rb[x]) + std::abs(ra[x + 1] - rb[x + 1]) + std::abs(ra[x + 2] - rb[x + 2]) > 24;
            coloured += ra[x] < 200 || ra[x + 1] < 200 || ra[x + 2] < 200;  // not the white field
        }
    }
    const long pixels = static_cast<long>(wa->w) * wa->h;
    EXPECT_LT(differing, pixels / 50) << "the window's frame is the headless frame";
    EXPECT_GT(coloured, pixels / 50) << "the line, the fingers and the score are drawn";
    SDL_FreeSurface(wa);
    SDL_FreeSurface(wb);
    SDL_FreeSurface(a);
    SDL_FreeSurface(b);
}

// While a replay plays, the window's mouse and keys (and scripts, and the bot) reach nothing: only
// the recording's events do, and Escape is seen by the viewer.
TEST(ReplayInput, LiveInputIsDroppedAndReplayedInputDelivered) {
    engine::Stage stage;
    engine::Input input(stage);
    std::vector<int> touched;
    std::vector<std::string> keys, live;
    input.addTouchListener([&](const engine::TouchEvent& e) {
        touched.push_back(e.id);
        return true;
    });
    input.addKeyListener([&](const engine::KeyEvent& e) {
        keys.push_back(e.keyName);
        return false;
    });
    input.setKeyTouches({{"left", true}});
    input.setReplaying(true);
    input.onLiveKey = [&](const engine::KeyEvent& e) { live.push_back(e.keyName); };
    input.queueTouch({0, engine::Phase::Began, 10, 10, 10, 10});
    input.queueTap(20, 20);
    input.queueKey({"escape", "down"});
    input.queueReplayedTouch({5, engine::Phase::Began, 30, 30, 30, 30});
    input.queueReplayedKey({"left", "down"});  // its finger comes from the recording, not again from the key
    input.deliver();
    EXPECT_EQ(touched, std::vector<int>{5});
    EXPECT_EQ(keys, std::vector<std::string>{"left"});
    EXPECT_EQ(live, std::vector<std::string>{"escape"});
}
