// The screens played with the keyboard alone: keys fed as the script's `key` lines feed them.
#include <SDL.h>
#include <sys/wait.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "app/profile.h"
#include "scenes/game_single.h"
#include "tests/app/app_fixture.h"

namespace {

struct KeyCase {
    const char* name;
    const char* screen;  // the scene the keys are pressed on
    nlohmann::json profile;
    // Each key is pressed and released; "+name" only presses it, "-name" only releases it.
    std::vector<std::string> keys;
    const char* sceneAfter;
    int startsAfter;  // games started by the keys
    std::function<void(const nlohmann::json& box)> check;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class Keyboard : public AppTest, public ::testing::WithParamInterface<KeyCase> {
protected:
    // With the game's pictures, so that every button has its size.
    void SetUp() override {
        AppTest::SetUp();
        engine::EngineConfig cfg;
        cfg.render = false;
        cfg.wallStartSeconds = 1700000000;
        cfg.assetRoot = QUILLOW_SOURCE_DIR "/assets";
        eng = std::make_unique<engine::Engine>(cfg);
        eng->trace.keepInMemory(true);
        ctx = std::make_unique<quillow::AppContext>(*eng, quillow::Settings{});
        quillow::registerScenes(*ctx);
    }
    void key(const std::string& name, const std::string& phase) {
        eng->input.queueKey({name, phase});
        eng->runFor(50);
    }
};

TEST_P(Keyboard, PlaysTheScreensButtons) {
    const auto& c = GetParam();
    auto profile = c.profile;
    profile["tutorial_single_done"] = true;
    profile["tutorial_multi_done"] = true;
    profile["objective_shown"] = true;  // play again goes straight to the game
    startApp(profile);
    eng->runFor(400);
    const std::string screen = c.screen;
    if (screen != "overlay") {
        ctx->box["current_score"] = 5;
        eng->composer.gotoScene(screen);
        eng->runFor(1200);  // play again listens after a moment
        ASSERT_EQ(eng->composer.currentSceneName(), screen);
    }
    const int startsBefore = countEvents("start");
    for (const auto& k : c.keys) {
        if (k[0] == '+' || k[0] == '-') {
            key(k.substr(1), k[0] == '+' ? "down" : "up");
            continue;
        }
        key(k, "down");
        key(k, "up");
    }
    eng->runFor(1500);
    EXPECT_EQ(eng->composer.currentSceneName(), c.sceneAfter);
    EXPECT_EQ(countEvents("start") - startsBefore, c.startsAfter);
    if (c.check) c.check(ctx->box);
}

const auto musicOff = [](const nlohmann::json& box) { EXPECT_EQ(box.value("isMusicPlaying", true), false); };
const auto musicOn = [](const nlohmann::json& box) { EXPECT_EQ(box.value("isMusicPlaying", true), true); };

INSTANTIATE_TEST_SUITE_P(
    Screens, Keyboard,
    ::testing::Values(
        // The start overlay: Return, Space or Enter start the game, as a tap anywhere does.
        KeyCase{"overlayReturn", "overlay", {}, {"return"}, "game-single", 1, musicOn},
        KeyCase{"overlaySpace", "overlay", {}, {"space"}, "game-single", 1, {}},
        KeyCase{"overlayEnter", "overlay", {}, {"keypad enter"}, "game-single", 1, {}},
        // The first arrow shows the frame; up and up reach the challenges icon, Return presses it.
        KeyCase{"overlayUpToChallenges", "overlay", {}, {"up", "up", "up", "return"}, "challenges", 0, {}},
        // Tab goes on in reading order: after the challenges icon, the music icon.
        KeyCase{"overlayTabToMusic", "overlay", {}, {"up", "up", "up", "tab", "return"}, "game-single", 0, musicOff},
        KeyCase{"overlayShiftTabBack",
                "overlay",
                {},
                {"up", "up", "up", "tab", "+left shift", "tab", "-left shift", "return"},
                "challenges",
                0,
                musicOn},
        // In play the keys are the fingers': Return taps nothing, Tab frames nothing.
        KeyCase{"overlayThenPlay", "overlay", {}, {"return", "tab", "return"}, "game-single", 1, musicOn},
        // The results screen: Return plays again; the frame stays on play again when nothing lies
        // to its left.
        KeyCase{"resultsReturn", "retry", {}, {"return"}, "game-single", 0, {}},
        KeyCase{"resultsFramedPlayAgain", "retry", {}, {"down", "left", "return"}, "game-single", 0, {}},
        // The challenges screens: their one button, back to the game of the mode.
        KeyCase{"challengesReturn", "challenges", {}, {"space"}, "game-single", 0, {}},
        KeyCase{"challengesMultiReturn",
                "challenges-multi",
                {{"currentGameMode", "game-multi"}},
                {"right", "return"},
                "game-multi",
                0,
                {}}),
    [](const auto& test) { return std::string(test.param.name); });

// A key that only replays a recording never works the screen (the recording holds its taps).
TEST_F(AppTest, ReplayedKeysPressNothing) {
    startApp(nlohmann::json{{"tutorial_single_done", true}});
    eng->runFor(400);
    eng->input.setReplaying(true);
    eng->input.queueReplayedKey({"return", "down"});
    eng->input.queueReplayedKey({"return", "up"});
    eng->runFor(500);
    eng->input.setReplaying(false);
    EXPECT_EQ(countEvents("start"), 0);
}

// Escape answers an alert with its first choice, Return with its last, or with the one framed;
// on a results screen behind it nothing is pressed. Drawn alerts (a window) and scripted ones.
struct AlertCase {
    const char* name;
    bool window;
    std::vector<std::string> keys;
    int answer;  // the button index pressed
};

void PrintTo(const AlertCase& c, std::ostream* os) { *os << c.name; }

class AlertKeys : public ::testing::TestWithParam<AlertCase> {};

TEST_P(AlertKeys, AnswerTheFrontAlert) {
    const auto& c = GetParam();
    engine::EngineConfig cfg;
    cfg.headless = !c.window;
    cfg.render = c.window;
    cfg.wallStartSeconds = 1700000000;
    cfg.windowWidth = 600;
    cfg.windowHeight = 400;
    engine::Engine eng(cfg);
    if (c.window && (!eng.renderer || !eng.renderer->window())) GTEST_SKIP() << "no window on this video driver";
    eng.trace.keepInMemory(true);
    // A screen button behind the alert, which no key may reach.
    int behind = 0;
    auto button = engine::newRect(eng.stage.scenes.get(), 600, 600, 200, 100);
    button->addTapListener([&behind](const engine::TapEvent&) { return ++behind, true; });
    eng.navigation.setDefaultButton(button);
    int answered = 0;
    eng.alerts->showAlert("Free Lives", "Earn an extra life", {"I don't like extra lives", "OK"},
                          [&answered](int i) { answered = i; });
    for (const auto& k : c.keys) {
        eng.input.queueKey({k, "down"});
        eng.input.queueKey({k, "up"});
        for (int i = 0; i < 3; ++i) eng.frame();
    }
    EXPECT_EQ(answered, c.answer);
    EXPECT_FALSE(eng.alerts->isShowing());
    EXPECT_EQ(behind, 0);
}

INSTANTIATE_TEST_SUITE_P(Alerts, AlertKeys,
                         ::testing::Values(AlertCase{"scriptedEscape", false, {"escape"}, 1},
                                           AlertCase{"scriptedReturn", false, {"return"}, 2},
                                           AlertCase{"scriptedFramedBehind", false, {"down", "return"}, 2},
                                           AlertCase{"windowEscape", true, {"escape"}, 1},
                                           AlertCase{"windowReturn", true, {"space"}, 2},
                                           AlertCase{"windowFramedFirst", true, {"left", "left", "return"}, 1},
                                           AlertCase{"windowTabAround", true, {"tab", "tab", "tab", "return"}, 1}),
                         [](const auto& test) { return std::string(test.param.name); });

// The script's key lines, multi-word names among them, reach the screens in the real binary.
TEST(KeyboardScript, ShiftTabAndReturnFromAScript) {
    const auto dir = std::filesystem::temp_directory_path() / ("quillow-keys-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "profile.json") << R"({"tutorial_single_done": true})";
    std::ofstream(dir / "script.txt") << "400 key up down\n450 key up up\n500 key up down\n550 key up up\n"
                                         "600 key left shift down\n650 key tab down\n700 key left shift up\n"
                                         "750 key return down\n800 key return up\n";
    const std::string command = (std::filesystem::path(QUILLOW_BINARY_DIR) / "quillow").string() +
                                " --headless --seed 1700000000 --data-dir " + (dir / "data").string() + " --profile " +
                                (dir / "profile.json").string() + " --script " + (dir / "script.txt").string() +
                                " --trace " + (dir / "trace.jsonl").string() + " --run-ms 1600 > " +
                                (dir / "log.txt").string() + " 2>&1";
    const int status = std::system(command.c_str());
    std::ostringstream log, trace;
    log << std::ifstream(dir / "log.txt").rdbuf();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log.str();
    trace << std::ifstream(dir / "trace.jsonl").rdbuf();
    // Up, up: the challenges icon (the first press frames, the second climbs); Shift+Tab: the
    // button before it in reading order, the last one, wrapping round; Return presses it: the
    // standard mode's icon, which does nothing but sound.
    EXPECT_EQ(trace.str().find("\"scene\":\"challenges\""), std::string::npos) << trace.str();
    EXPECT_EQ(trace.str().find("\"event\":\"start\""), std::string::npos) << trace.str();
    EXPECT_NE(trace.str().find("button"), std::string::npos) << "the button sound played";
    std::filesystem::remove_all(dir);
}

}  // namespace
