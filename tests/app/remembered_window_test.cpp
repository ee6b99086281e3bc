// The window comes back where the player left it: the game binary under a virtual X server, started
// with a remembered desktop.json, opens at that size (or full screen) and saves it again at exit.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace fs = std::filesystem;

namespace {

bool hasXvfb() { return std::system("command -v xvfb-run > /dev/null 2>&1") == 0; }

fs::path freshFolder(const std::string& name) {
    std::string pattern = (fs::temp_directory_path() / ("quillow-remembered-" + name + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) return {};
    fs::create_directories(fs::path(pattern) / "data");
    return pattern;
}

// Runs the game in a window on a 1600x1000 virtual screen with its data in dir/data; false (with
// the game's output in `log`) when it fails.
bool runWindow(const fs::path& dir, const std::string& args, std::string& log) {
    const std::string command =
        "env -u SDL_VIDEODRIVER SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 timeout 30 "
        "xvfb-run -a -s '-screen 0 1600x1000x24' " +
        (fs::path(QUILLOW_BINARY_DIR) / "quillow").string() + " --data-dir " + (dir / "data").string() +
        " --seed 1700000000 " + args + " > " + (dir / "log.txt").string() + " 2>&1";
    const int status = std::system(command.c_str());
    std::ostringstream out;
    out << std::ifstream(dir / "log.txt").rdbuf();
    log = out.str();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct RememberedCase {
    const char* name;
    const char* prefs;
    int shotW, shotH;  // the frame the window shows on a 1600x1000 screen
};

class RememberedWindow : public ::testing::TestWithParam<RememberedCase> {};

TEST_P(RememberedWindow, OpensAsLeftAndIsSavedAgain) {
    if (!hasXvfb()) GTEST_SKIP() << "xvfb-run is not installed";
    const auto& c = GetParam();
    const fs::path dir = freshFolder(c.name), data = dir / "data", shot = dir / "frame.png";
    ASSERT_FALSE(dir.empty());
    std::ofstream(data / "desktop.json") << c.prefs;
    std::string log;
    ASSERT_TRUE(runWindow(dir, "--run-ms 900 --screenshot 800:" + shot.string(), log)) << log;

    SDL_Surface* frame = IMG_Load(shot.string().c_str());
    ASSERT_NE(frame, nullptr) << log;
    EXPECT_EQ(frame->w, c.shotW);
    EXPECT_EQ(frame->h, c.shotH);
    SDL_FreeSurface(frame);

    const auto given = nlohmann::json::parse(c.prefs);
    const auto saved = nlohmann::json::parse(std::ifstream(data / "desktop.json"));
    for (const char* key : {"windowWidth", "windowHeight", "fullscreen"})
        EXPECT_EQ(saved.value(key, nlohmann::json()), given.value(key, nlohmann::json(false))) << key << ": " << saved;
    EXPECT_EQ(saved.value("fromANewerBuild", 0), 7) << "a key this build does not know is kept";
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Window, RememberedWindow,
    ::testing::Values(RememberedCase{"windowed",
                                     R"({"windowX": 100, "windowY": 50, "windowWidth": 900, "windowHeight": 600,
                                         "fromANewerBuild": 7})",
                                     900, 600},
                      RememberedCase{"fullscreen",
                                     R"({"windowX": 100, "windowY": 50, "windowWidth": 900, "windowHeight": 600,
                                         "fullscreen": true, "fromANewerBuild": 7})",
                                     1600, 1000}),
    [](const auto& test) { return std::string(test.param.name); });

// Under a window manager, which frames the window with a title bar: the player moves the window,
// and it comes back exactly there at the next two launches, and after leaving full screen.
// (A place taken for the frame's would creep down by the title bar's height every time.)
TEST(RememberedWindowPlace, ComesBackExactlyUnderAWindowManager) {
    const bool tools = hasXvfb() && std::system("command -v openbox xdotool > /dev/null 2>&1") == 0;
    if (!tools) GTEST_SKIP() << "xvfb-run, openbox or xdotool is not installed";
    const fs::path dir = freshFolder("place"), data = dir / "data";
    ASSERT_FALSE(dir.empty());
    const std::string game = "env -u SDL_VIDEODRIVER SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 " +
                             (fs::path(QUILLOW_BINARY_DIR) / "quillow").string() + " --data-dir " + data.string() +
                             " --seed 1700000000 --run-ms 2500";
    const std::string saved = (data / "desktop.json").string(), wmReady = (dir / "wm").string();
    // xdotool finds the game's window once it is mapped, moves it and keys it.
    const std::string window = "xdotool search --sync --name '^Quillow$'";
    const std::string script =
        "set -e\n"
        "openbox --startup 'touch " +
        wmReady + "' & wm=$!\n" + "for i in $(seq 200); do [ -e " + wmReady + " ] && break; sleep 0.05; done\n" +
        // 1: the player moves the window
        game + " & g=$!\nsleep 1\n" + window + " windowmove 240 170\nwait $g\ncp " + saved + " " +
        (dir / "launch1.json").string() + "\n" +
        // 2: comes back
        game + "\ncp " + saved + " " + (dir / "launch2.json").string() + "\n" +
        // 3: comes back, goes full screen and back
        game + " & g=$!\nsleep 1\n" + window + " key F11\nsleep 0.5\n" + window + " key F11\nwait $g\ncp " + saved +
        " " + (dir / "launch3.json").string() + "\nkill $wm\n";
    std::ofstream(dir / "run.sh") << script << "\n";
    const std::string command = "timeout 90 xvfb-run -a -s '-screen 0 1600x1000x24' sh " + (dir / "run.sh").string() +
                                " > " + (dir / "log.txt").string() + " 2>&1";
    const int status = std::system(command.c_str());
    std::ostringstream log;
    log << std::ifstream(dir / "log.txt").rdbuf();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log.str();

    auto placeAt = [&dir](int launch) {
        const auto j =
            nlohmann::json::parse(std::ifstream(dir / ("launch" + std::to_string(launch) + ".json")), nullptr, false);
        if (!j.is_object()) return std::vector<int>{};
        return std::vector<int>{j.value("windowX", -1), j.value("windowY", -1), j.value("windowWidth", -1),
                                j.value("windowHeight", -1)};
    };
    const auto moved = placeAt(1);
    EXPECT_NEAR(moved[0], 240, 20) << "the window was moved there (its frame's corner, the client's inside it)";
    EXPECT_NEAR(moved[1], 170, 40);
    EXPECT_EQ(placeAt(2), moved) << "relaunched";
    EXPECT_EQ(placeAt(3), moved) << "relaunched, full screen and back";
    fs::remove_all(dir);
}

// The colour marks toggled with the m key stay as they were for the next run, in a run for an
// emulated device too (which leaves the window's remembered place as it was).
TEST(RememberedColourMarks, TheToggleIsKept) {
    if (!hasXvfb()) GTEST_SKIP() << "xvfb-run is not installed";
    const struct {
        const char* name;
        const char* args;
    } cases[] = {{"own-window", ""}, {"device", " --device 900x600"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = freshFolder(std::string("marks-") + c.name);
        ASSERT_FALSE(dir.empty());
        std::ofstream(dir / "profile.json") << R"({"currentGameMode": "game-multi", "tutorial_multi_done": true})";
        std::ofstream(dir / "script.txt") << "600 key m down\n650 key m up\n";
        std::ofstream(dir / "data" / "desktop.json") << R"({"windowWidth": 700, "windowHeight": 500})";
        std::string log;
        ASSERT_TRUE(runWindow(dir,
                              "--run-ms 900 --profile " + (dir / "profile.json").string() + " --script " +
                                  (dir / "script.txt").string() + c.args,
                              log))
            << log;
        const auto saved = nlohmann::json::parse(std::ifstream(dir / "data" / "desktop.json"));
        EXPECT_EQ(saved.value("colourMarks", false), true) << saved;
        if (*c.args) {
            EXPECT_EQ(saved.value("windowWidth", 0), 700) << saved;
        }
        fs::remove_all(dir);
    }
}

}  // namespace
