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

// One remembered state and the frame size it should produce. The name also goes into the test's
// name and its temporary folder, so keep it to letters, digits and underscores.
struct RememberedCase {
    const char* name;
    const char* prefs;
    int shotW, shotH;  // the frame the window shows on a 1600x1000 screen
};

class RememberedWindow : public ::testing::TestWithParam<RememberedCase> {};

TEST_P(RememberedWindow, OpensAsLeftAndIsSavedAgain) {
    if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
    const auto& c = GetParam();
    std::string pattern =
        (fs::temp_directory_path() / ("quillow-remembered-" + std::string(c.name) + "-XXXXXX")).string();
    // mkdtemp() replaces the X's in the string itself, so the path may be taken from it only
    // afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern, data = dir / "data", shot = dir / "frame.png";
    fs::create_directories(data);
    std::ofstream(data / "desktop.json") << c.prefs;
    // SDL_VIDEODRIVER is unset so that an inherited setting cannot keep the game off the virtual
    // screen. The picture is taken at 800 ms, before the run ends at 900 ms, and timeout turns a
    // hang into a failing exit status.
    const std::string command =
        "env -u SDL_VIDEODRIVER SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 timeout 30 "
        "xvfb-run -a -s '-screen 0 1600x1000x24' " +
        (fs::path(QUILLOW_BINARY_DIR) / "quillow").string() + " --data-dir " + data.string() +
        " --seed 1700000000 --run-ms 900 --screenshot 800:" + shot.string() + " > " + (dir / "log.txt").string() +
        " 2>&1";
    const int status = std::system(command.c_str());
    std::ostringstream log;
    log << std::ifstream(dir / "log.txt").rdbuf();
    // system() returns a wait status, not an exit code, so it has to be unpacked first.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log.str();

    SDL_Surface* frame = IMG_Load(shot.string().c_str());
    ASSERT_NE(frame, nullptr) << log.str();
    EXPECT_EQ(frame->w, c.shotW);
    EXPECT_EQ(frame->h, c.shotH);
    SDL_FreeSurface(frame);

    const auto given = nlohmann::json::parse(c.prefs);
    const auto saved = nlohmann::json::parse(std::ifstream(data / "desktop.json"));
    // The defaults differ on purpose: a key missing from the saved file reads as null and fails,
    // while one missing from the given file counts as false. The windowed case therefore expects
    // "fullscreen": false to be written out, and the full-screen case expects 900 by 600 to
    // survive a 1600 by 1000 frame.
    for (const char* key : {"windowWidth", "windowHeight", "fullscreen"})
        EXPECT_EQ(saved.value(key, nlohmann::json()), given.value(key, nlohmann::json(false))) << key << ": " << saved;
    EXPECT_EQ(saved.value("colourMarksLater", 0), 7) << "a key this build does not know is kept";
    fs::remove_all(dir);
}

// Both cases remember the same window, so the differing frame sizes come from the fullscreen key
// alone.
INSTANTIATE_TEST_SUITE_P(
    Window, RememberedWindow,
    ::testing::Values(RememberedCase{"windowed",
                                     R"({"windowX": 100, "windowY": 50, "windowWidth": 900, "windowHeight": 600,
                                         "colourMarksLater": 7})",
                                     900, 600},
                      RememberedCase{"fullscreen",
                                     R"({"windowX": 100, "windowY": 50, "windowWidth": 900, "windowHeight": 600,
                                         "fullscreen": true, "colourMarksLater": 7})",
                                     1600, 1000}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
