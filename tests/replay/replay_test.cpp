// Recordings: what a recorded game replays to (its own trace, byte for byte), the files kept in the
// data folder, the command line's --replay and --verify, and recordings from outside.
#include "app/replay.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>

#include "app/context.h"
#include "app/playlist.h"
#include "app/recording.h"
#include "app/scene_flow.h"
#include "app/startup.h"
#include "game/autoplay.h"
#include "scenes/game_single.h"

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
// scene created) to the next scene's creation, without the lifecycle calls of the scene it
// replaced, which belong to that scene's life and not to the game's.
std::vector<std::string> gameSlice(const std::vector<std::string>& all, int nth) {
    std::vector<std::string> out;
    int seen = 0;
    std::string mode;
    for (const auto& text : all) {
        const auto l = nlohmann::json::parse(text);
        const bool create = l.value("call", "") == "create";
        if (!mode.empty() && create) break;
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
            *eng,
            [this]() -> quillow::GameState* {
                if (eng->composer.currentSceneName() != "game-single") return nullptr;
                auto* s = dynamic_cast<quillow::GameSingleScene*>(eng->composer.scene("game-single"));
                return s ? &s->state() : nullptr;
            },
            quillow::Autoplay::Options{letPass, seed});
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
    EXPECT_GE(recorder->last()->inputs.size(), 11u);  // the tap's two touches and every one above
    expectSameTrace();
}

TEST_F(ReplayTest, BotGamesReplayToTheirOwnTrace) {
    start(kTutorialDone);
    useBot(0.3);
    playUntilRecorded();
    EXPECT_GT(recorder->last()->score, 0);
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

TEST_F(ReplayTest, KeepsTheLastAndTheBestGameOfTheMode) {
    start(kTutorialDone);
    useBot(0.2);
    playUntilRecorded();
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
    for (const auto& f : fs::directory_iterator(recorder->folder())) EXPECT_EQ(f.path().extension(), ".qrp");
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
    r.musicTable = quillow::Playlist::defaultMusicTable();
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
    std::string error;
    const auto back = quillow::decodeRecording(quillow::encodeRecording(r), error);
    ASSERT_TRUE(back) << error;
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
