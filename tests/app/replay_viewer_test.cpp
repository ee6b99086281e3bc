// Watching a recording: seeking lands on the frame playing gives, the speeds play the same game,
// and the controls do what a player expects of them.
#include "app/replay_viewer.h"

#include <SDL_image.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/context.h"
#include "app/replay.h"
#include "app/scene_flow.h"
#include "app/startup.h"
#include "game/autoplay.h"
#include "scenes/game_scene.h"

namespace fs = std::filesystem;

namespace {

constexpr double kFrameMs = engine::Engine::kFrameMs;

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Pixels of two PNGs that differ at all (-1 when either cannot be read or the sizes differ).
long differingPixels(const fs::path& a, const fs::path& b) {
    SDL_Surface* ra = IMG_Load(a.c_str());
    SDL_Surface* rb = IMG_Load(b.c_str());
    long differing = -1;
    if (ra && rb && ra->w == rb->w && ra->h == rb->h) {
        SDL_Surface* wa = SDL_ConvertSurfaceFormat(ra, SDL_PIXELFORMAT_RGBA32, 0);
        SDL_Surface* wb = SDL_ConvertSurfaceFormat(rb, SDL_PIXELFORMAT_RGBA32, 0);
        differing = 0;
        for (int y = 0; y < wa->h; ++y) {
            const auto* pa = static_cast<const Uint8*>(wa->pixels) + y * wa->pitch;
            const auto* pb = static_cast<const Uint8*>(wb->pixels) + y * wb->pitch;
            for (int x = 0; x < wa->w * 4; x += 4)
                differing += pa[x] != pb[x] || pa[x + 1] != pb[x + 1] || pa[x + 2] != pb[x + 2];
        }
        SDL_FreeSurface(wa);
        SDL_FreeSurface(wb);
    }
    if (ra) SDL_FreeSurface(ra);
    if (rb) SDL_FreeSurface(rb);
    return differing;
}

class ReplayViewerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string pattern = (fs::temp_directory_path() / "quillow-viewer-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = new fs::path(pattern);
        // One bot game of about half a minute, recorded as a player's game is.
        engine::EngineConfig cfg;
        cfg.headless = true;
        cfg.render = false;
        cfg.wallStartSeconds = 1700000000;
        engine::Engine eng(cfg);
        quillow::AppContext ctx(eng, quillow::Settings{});
        quillow::registerScenes(ctx);
        quillow::Recorder recorder(ctx, (*dir_ / "data").string());
        quillow::Autoplay bot(eng, [&eng] { return quillow::runningGame(eng); }, {0.5, 5});
        quillow::startUp(ctx, {(*dir_ / "data").string(), {{"tutorial_single_done", true}}});
        for (int i = 0; i < 1200 && recorder.gamesRecorded() == 0; ++i) eng.runFor(500);
        ASSERT_TRUE(recorder.last());
        recording_ = new quillow::Recording(*recorder.last());
    }
    static void TearDownTestSuite() {
        fs::remove_all(*dir_);
        delete dir_;
        delete recording_;
    }

    std::unique_ptr<quillow::ReplayViewer> open(const std::string& trace = "") {
        quillow::ReplayViewer::Options o;
        o.window = false;
        o.assetRoot = std::string(QUILLOW_SOURCE_DIR) + "/assets";
        if (!trace.empty()) o.traceFile = (*dir_ / trace).string();
        std::string error;
        auto v = quillow::ReplayViewer::open(*recording_, o, error);
        EXPECT_TRUE(v) << error;
        return v;
    }
    // Plays on as the window does, one displayed frame of real time a turn.
    static void playUntil(quillow::ReplayViewer& v, uint32_t position) {
        while (!v.atEnd() && v.position() < position) v.advance(kFrameMs);
    }
    static fs::path file(const std::string& name) { return *dir_ / name; }

    static fs::path* dir_;
    static quillow::Recording* recording_;
};

fs::path* ReplayViewerTest::dir_ = nullptr;
quillow::Recording* ReplayViewerTest::recording_ = nullptr;

TEST_F(ReplayViewerTest, ASeekLandsOnTheFramePlayingReaches) {
    ASSERT_GT(recording_->lengthFrames, 900u);
    const uint32_t moment = 600;  // 10 s in
    auto played = open();
    playUntil(*played, moment);
    ASSERT_EQ(played->position(), moment);
    played->draw();
    ASSERT_TRUE(played->screenshot(file("played.png").string()));

    // Forward past it, back before it, then onto it: the way back builds the game again.
    auto sought = open();
    sought->seekTo(moment + 240);
    sought->seekBy(-quillow::ReplayViewer::kSkipMs);
    EXPECT_EQ(sought->position(), moment + 240 - 300);
    sought->seekTo(moment);
    ASSERT_EQ(sought->position(), moment);
    EXPECT_EQ(sought->score(), played->score());
    sought->draw();
    ASSERT_TRUE(sought->screenshot(file("sought.png").string()));
    EXPECT_EQ(differingPixels(file("played.png"), file("sought.png")), 0);

    // Without the controls it is the frame the headless replay saves for that moment.
    sought->setControlsShown(false);
    sought->draw();
    ASSERT_TRUE(sought->screenshot(file("sought-game.png").string()));
    quillow::ReplaySetup setup;
    setup.assetRoot = std::string(QUILLOW_SOURCE_DIR) + "/assets";
    setup.screenshots = {{moment * kFrameMs, file("headless.png").string()}};
    setup.runMs = moment * kFrameMs + 100;
    std::string error;
    quillow::replayRecording(*recording_, setup, error);
    ASSERT_TRUE(error.empty()) << error;
    EXPECT_EQ(differingPixels(file("headless.png"), file("sought-game.png")), 0);
    EXPECT_GT(differingPixels(file("sought-game.png"), file("sought.png")), 10000) << "the controls are drawn";
}

// Four times as fast is the same game: the trace of each frame is the one 1x writes, whatever
// the viewer is told meanwhile (a tap on the game pauses it; nothing reaches the game).
TEST_F(ReplayViewerTest, FourTimesAsFastPlaysTheSameTrace) {
    auto normal = open("1x.jsonl");
    for (int i = 0; i < 50; ++i) normal->advance(kFrameMs);
    normal->pointer(quillow::ReplayViewer::Press::began, 300, 300);  // pauses
    normal->pointer(quillow::ReplayViewer::Press::ended, 300, 300);
    EXPECT_TRUE(normal->paused());
    const uint32_t at = normal->position();
    for (int i = 0; i < 50; ++i) normal->advance(kFrameMs);
    EXPECT_EQ(normal->position(), at);
    normal->key("space");
    playUntil(*normal, UINT32_MAX);

    auto fast = open("4x.jsonl");
    fast->key("+");
    fast->key("+");
    fast->key("+");
    ASSERT_EQ(fast->speed(), 4);
    fast->advance(kFrameMs);
    EXPECT_EQ(fast->position(), 5u) << "the first frame and four more";
    int turns = 1;
    for (; !fast->atEnd(); ++turns) fast->advance(kFrameMs);
    EXPECT_NEAR(turns, recording_->lengthFrames / 4, 2);

    EXPECT_EQ(normal->score(), recording_->score);
    EXPECT_EQ(fast->score(), recording_->score);
    EXPECT_TRUE(fast->game().handedOver());
    EXPECT_EQ(fast->game().framesPlayed(), recording_->lengthFrames);
    normal.reset();
    fast.reset();
    const std::string one = readAll(file("1x.jsonl"));
    EXPECT_GT(one.size(), 1000u);
    EXPECT_EQ(readAll(file("4x.jsonl")), one);
}

TEST_F(ReplayViewerTest, ControlsAndTheEnd) {
    auto v = open();
    const uint32_t start = v->position();
    v->key("left");  // no further back than the start
    EXPECT_EQ(v->position(), start);
    v->key("right");
    EXPECT_EQ(v->position(), start + 300);
    v->key("-");
    EXPECT_EQ(v->speed(), 1);
    v->key("=");
    EXPECT_EQ(v->speed(), 2);
    v->key("keypad -");
    EXPECT_EQ(v->speed(), 1);

    // The time bar, at the bottom of the content area: a press there seeks, a drag follows.
    const double barY = recording_->contentHeight - 40, w = recording_->contentWidth;
    v->pointer(quillow::ReplayViewer::Press::began, w / 2, barY);
    const uint32_t middle = v->position();
    EXPECT_GT(middle, 300u);
    EXPECT_LT(middle, v->length() - 300);
    v->pointer(quillow::ReplayViewer::Press::moved, 100, barY);  // left of the bar: its start
    EXPECT_EQ(v->position(), 1u);
    v->pointer(quillow::ReplayViewer::Press::moved, w / 2, barY);
    EXPECT_EQ(v->position(), middle);
    v->pointer(quillow::ReplayViewer::Press::ended, w / 2, barY);
    EXPECT_FALSE(v->paused());

    v->key("end");
    EXPECT_TRUE(v->atEnd());
    EXPECT_EQ(v->score(), recording_->score);
    v->draw();
    ASSERT_TRUE(v->screenshot(file("end.png").string()));
    v->key("space");  // watch again
    EXPECT_EQ(v->position(), 1u);
    EXPECT_FALSE(v->atEnd());
    EXPECT_FALSE(v->paused());
    EXPECT_FALSE(v->closed());
    v->key("escape");
    EXPECT_TRUE(v->closed());
}

// --watch-best opens the kept best game of the mode the player last chose, or says there is none.
TEST_F(ReplayViewerTest, WatchBestOpensTheBestGameOfTheChosenMode) {
    const fs::path data = file("watch-data");
    fs::create_directories(data / "replays");
    std::string error;
    ASSERT_TRUE(quillow::writeRecordingFile((data / "replays/best-game-single.qrp").string(), *recording_, error))
        << error;
    const fs::path binary = fs::path(QUILLOW_BINARY_DIR) / "quillow";
    auto run = [&](const std::string& chosen) {
        std::ofstream(data / "scores.json") << nlohmann::json{{"currentGameMode", chosen}}.dump();
        const std::string cmd = "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy " + binary.string() +
                                " --headless --watch-best --data-dir " + data.string() + " --trace " +
                                file("watch.jsonl").string() + " 2> " + file("watch.err").string();
        const int status = std::system(cmd.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    ASSERT_EQ(run("game-single"), 0) << readAll(file("watch.err"));
    std::ifstream trace(file("watch.jsonl"));
    std::string first;
    std::getline(trace, first);
    EXPECT_NE(first.find(R"("scene":"game-single")"), std::string::npos) << first;
    EXPECT_NE(readAll(file("watch.jsonl")).find(R"("score":)" + std::to_string(recording_->score)), std::string::npos);

    EXPECT_EQ(run("game-multi"), 2);
    EXPECT_NE(readAll(file("watch.err")).find("No best game of the mode Harder yet"), std::string::npos)
        << readAll(file("watch.err"));
}

}  // namespace
