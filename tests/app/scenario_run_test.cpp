/*
 * Drives the whole program in-process: argument strings go through parseArgs into RunOptions,
 * runQuillow plays them, and the tests judge the exit code, the error text and the files left
 * behind. The fixture gives each test an empty scratch folder and a short script, and every path a
 * test writes is built under that folder. Some tests compare whole traces between runs, while
 * others look for single events in them. Where a test checks that something is absent, it also
 * shows that the run got far enough for the absence to mean something.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/app_runner.h"
#include "engine/engine.h"
#include "game/start_overlay.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes as written, which the trace comparisons rely on. A file that cannot
// be opened gives an empty string and no error, so a caller comparing two results must also check
// that they are not empty.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The process id in the folder name keeps test programs running at the same time apart. Tests
// within one process share the name, so SetUp clears the folder and TearDown removes it.
class ScenarioRun : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("quillow-run-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The unnamed stream closes at the end of this statement, so the script is complete on
        // disk before a run reads it. The tap comes at 300 ms and the profile is written at 4000
        // ms, well inside the 8000 ms that run() asks for. The path of box.json is absolute and is
        // the same for each run of a test.
        std::ofstream(dir / "script.txt")
            << "# start a game and watch it\n300 tap 600 300\n4000 profile " << (dir / "box.json").string() << "\n";
    }
    void TearDown() override { fs::remove_all(dir); }

    // One headless run in a fresh data folder; returns the trace.
    std::string run(const std::string& name, const std::string& seed, int& code) {
        quillow::RunOptions o;
        std::string err;
        const fs::path data = dir / ("data-" + name);
        // A failed parse is recorded but does not stop the helper, so runQuillow is still called
        // and the caller still gets a code and whatever trace there is.
        EXPECT_TRUE(quillow::parseArgs(
            {"--headless", "--seed", seed, "--data-dir", data.string(), "--script", (dir / "script.txt").string(),
             "--run-ms", "8000", "--trace", (dir / (name + ".jsonl")).string()},
            o, err));
        code = quillow::runQuillow(o, err);
        return slurp(dir / (name + ".jsonl"));
    }

    fs::path dir;
};

}  // namespace

// Two runs share a seed and a third differs in nothing but seed and folder names. The third shows
// that the trace depends on the seed at all; without it, a trace that left the game out would pass
// as repeatable.
TEST_F(ScenarioRun, SameSeedAndScriptGiveTheSameTraceByteForByte) {
    int c1 = -1, c2 = -1, c3 = -1;
    const std::string a = run("a", "1700000000", c1);
    const std::string b = run("b", "1700000000", c2);
    const std::string other = run("c", "1700009999", c3);
    EXPECT_EQ(c1, 0);
    EXPECT_EQ(c2, 0);
    EXPECT_EQ(c3, 0);
    // Two missing traces would both read as empty and compare equal, so this has to hold before
    // the comparison counts. The spawn event then shows that the scripted tap led to a game under
    // way.
    ASSERT_FALSE(a.empty());
    EXPECT_NE(a.find("\"event\":\"spawn\""), std::string::npos);
    // The data folders differ, so paths are kept out of the trace.
    EXPECT_EQ(a, b);
    EXPECT_NE(a, other) << "another seed plays another game";
    // All three runs name this same file, so what is read here comes from the last one, with the
    // other seed.
    const auto box = nlohmann::json::parse(slurp(dir / "box.json"));
    EXPECT_EQ(box["myLives"], 4);
    EXPECT_FALSE(box.contains("current_score"));
}

// Texts are measured with the real fonts whether or not a frame is ever drawn, so the icons of
// the start overlay stand in the same place and a tap on the music icon toggles the music in both
// runs (an estimate of the text's width moved the icon, and the same tap started a game).
TEST_F(ScenarioRun, TakingScreenshotsChangesNothingThePlayerDoes) {
    // Where the music icon stands: by the left edge of the overlay's first text line.
    engine::EngineConfig cfg;
    // This engine is here just to measure text. Nothing is drawn, yet the real fonts are loaded
    // from the asset folder, so the width matches the one the runs use.
    cfg.render = false;
    cfg.assetRoot = QUILLOW_SOURCE_DIR "/assets";
    engine::Engine eng(cfg);
    auto line = engine::newText(eng.stage.root.get(), "Push the blocks on the line", 600, 0, "Lemon/Milk", 60);
    const double iconLeft = 600 - line->width() / 2;
    std::ofstream(dir / "music.txt") << "600 tap " << iconLeft + 12 << " 170\n";
    auto runWith = [&](const std::string& name, bool shots) {
        quillow::RunOptions o;
        std::string err;
        std::vector<std::string> args = {"--headless",
                                         "--seed",
                                         "1700000000",
                                         "--data-dir",
                                         (dir / ("d-" + name)).string(),
                                         "--script",
                                         (dir / "music.txt").string(),
                                         "--run-ms",
                                         "2000",
                                         "--trace",
                                         (dir / (name + ".jsonl")).string()};
        // The picture is taken at 500 ms, before the tap at 600 ms, so anything that drawing
        // shifted would show in what the tap does.
        if (shots) args.insert(args.end(), {"--screenshot", "500:" + (dir / (name + ".png")).string()});
        EXPECT_TRUE(quillow::parseArgs(args, o, err)) << err;
        EXPECT_EQ(quillow::runQuillow(o, err), 0) << err;
        std::string kept;
        // The screenshot event is the one difference allowed between the two runs. Its lines are
        // dropped and the others kept in order, so the rest must match exactly.
        std::istringstream lines(slurp(dir / (name + ".jsonl")));
        for (std::string l; std::getline(lines, l);)
            if (l.find("\"event\":\"screenshot\"") == std::string::npos) kept += l + "\n";
        return kept;
    };
    const std::string plain = runWith("plain", false), pictured = runWith("pictured", true);
    EXPECT_EQ(plain, pictured);
    // Equal traces alone would also come from two taps that both missed the icon or both started a
    // game. This check and the saved music setting pin down what the tap really did.
    EXPECT_EQ(plain.find("\"event\":\"start\""), std::string::npos) << "the tap toggled the music, no game started";
    const auto box = nlohmann::json::parse(slurp(dir / "d-plain" / "scores.json"));
    EXPECT_EQ(box["isMusicPlaying"], false);
}

TEST_F(ScenarioRun, MalformedScriptStopsBeforeAnythingRuns) {
    std::ofstream(dir / "bad.txt") << "100 tap 1 1\n\n200 tap here\n";
    quillow::RunOptions o;
    std::string err;
    // The arguments themselves are accepted: the script's contents are judged later, inside
    // runQuillow, which is where the failure must come from.
    ASSERT_TRUE(quillow::parseArgs({"--headless", "--data-dir", (dir / "d").string(), "--script",
                                    (dir / "bad.txt").string(), "--trace", (dir / "t.jsonl").string()},
                                   o, err));
    EXPECT_NE(quillow::runQuillow(o, err), 0);
    EXPECT_NE(err.find("line 3"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(dir / "d")) << "nothing ran: no profile was written";
    EXPECT_FALSE(fs::exists(dir / "t.jsonl"));
}

// A fresh install has no settings.json: the first game ends on a results screen that neither asks
// any server nor tells the player about being offline.
TEST_F(ScenarioRun, WithoutSettingsTheResultsScreenStaysOfflineQuietly) {
    std::ofstream(dir / "profile.json") << R"({"tutorial_single_done": true})";
    quillow::RunOptions o;
    std::string err;
    ASSERT_TRUE(quillow::parseArgs({"--headless", "--autoplay", "--autoplay-pass", "100", "--run-ms", "20000",
                                    "--profile", (dir / "profile.json").string(), "--data-dir",
                                    (dir / "fresh").string(), "--trace", (dir / "t.jsonl").string()},
                                   o, err));
    ASSERT_EQ(quillow::runQuillow(o, err), 0) << err;
    const std::string trace = slurp(dir / "t.jsonl");
    // This must come first: a game still running at 20000 ms would have no alert and no request in
    // its trace either, and the two checks below would pass without testing anything.
    EXPECT_NE(trace.find(R"("scene":"retry")"), std::string::npos) << "the game never reached the results screen";
    EXPECT_EQ(trace.find(R"("event":"alert")"), std::string::npos) << trace;
    EXPECT_EQ(trace.find(R"("event":"http")"), std::string::npos) << trace;
}

// A settings file the player names must be usable, unlike the default one, which may be absent.
// Both the exit code and a message naming the file are checked.
TEST_F(ScenarioRun, ANamedSettingsFileMissingOrDamagedStopsWithExitTwo) {
    std::ofstream(dir / "damaged.json") << R"({"serverAddress": 8080})";
    // The first file is never created. The second is well-formed JSON with a number where text is
    // wanted, so it gets past the JSON parser and must be caught by the check of the value's type.
    for (const auto& [file, says] : {std::pair{dir / "absent.json", std::string("not found")},
                                     std::pair{dir / "damaged.json", std::string("must be a string")}}) {
        quillow::RunOptions o;
        std::string err;
        ASSERT_TRUE(quillow::parseArgs(
            {"--headless", "--run-ms", "100", "--data-dir", (dir / "d").string(), "--settings", file.string()}, o,
            err));
        EXPECT_EQ(quillow::runQuillow(o, err), 2) << file;
        EXPECT_NE(err.find(file.string()), std::string::npos) << err;
        EXPECT_NE(err.find(says), std::string::npos) << err;
    }
}
