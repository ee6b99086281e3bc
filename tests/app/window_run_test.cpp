// The game in a real window: runs the quillow binary under a virtual X server with a short script,
// and checks the window's own frame (read back from the renderer) shows the play field.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "game/palettes.h"

namespace fs = std::filesystem;

namespace {

bool onPath(const std::string& tool) { return std::system(("command -v " + tool + " > /dev/null 2>&1").c_str()) == 0; }

std::string readAll(const fs::path& p) {
    std::ifstream in(p);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

SDL_Color pixelAt(SDL_Surface* s, int x, int y) {
    Uint32 v = 0;
    const auto* row = static_cast<const Uint8*>(s->pixels) + y * s->pitch;
    std::memcpy(&v, row + x * s->format->BytesPerPixel, s->format->BytesPerPixel);
    SDL_Color c{};
    SDL_GetRGBA(v, s->format, &c.r, &c.g, &c.b, &c.a);
    return c;
}

bool near(SDL_Color c, int r, int g, int b, int tolerance = 12) {
    return std::abs(c.r - r) <= tolerance && std::abs(c.g - g) <= tolerance && std::abs(c.b - b) <= tolerance;
}

bool isLineColour(SDL_Color c) {
    for (const auto& palette : quillow::palettes) {
        const auto& line = palette[3];
        if (near(c, line.r, line.g, line.b)) return true;
    }
    return false;
}

struct WindowCase {
    const char* name;
    const char* screen;      // virtual screen, WxH
    const char* extraFlags;  // platform and device
    double aspect;           // of the window the game should open
    int startMs;             // when the game scene is up (phones show the splash first)
};

class WindowRun : public ::testing::TestWithParam<WindowCase> {};

// A tap starts the game; 1.2 s later the line stands in the middle of a white field. The window
// must fit the screen in landscape with the device's aspect, and the run must end cleanly.
TEST_P(WindowRun, OpensPlaysAndQuitsCleanly) {
    if (!onPath("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed (tools/install-deps.sh brings it)";
    const fs::path binary = fs::path(QUILLOW_BINARY_DIR) / "quillow";
    ASSERT_TRUE(fs::exists(binary)) << "build the quillow target first: " << binary;

    const WindowCase& c = GetParam();
    // A folder of its own per run, so two runs of the suite at once do not share files.
    std::string pattern = (fs::temp_directory_path() / ("quillow-window-" + std::string(c.name) + "-XXXXXX")).string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << "cannot create a temporary folder";
    const fs::path dir = pattern;
    const fs::path shot = dir / "frame.png", trace = dir / "trace.jsonl", script = dir / "script.txt";
    std::ofstream(script) << c.startMs + 300 << " tap 600 600\n"
                          << c.startMs + 1500 << " screenshot " << shot.string() << "\n";
    // A player who has done the tutorial, so the tap starts the normal game with its quick first block.
    // The tap lands below the icons: on a wide screen a mode icon still dropping in reaches y 400.
    const fs::path profile = dir / "profile.json";
    std::ofstream(profile) << R"({"tutorial_single_done": true})";

    int sw = 0, sh = 0;
    ASSERT_EQ(std::sscanf(c.screen, "%dx%d", &sw, &sh), 2);
    // The X and GL libraries SDL loads leave allocations that cannot be traced back once SDL has
    // unloaded them at exit; leak checking of the game's own code is the headless tests' job.
    const std::string command =
        "env -u SDL_VIDEODRIVER SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 timeout 30 "
        "xvfb-run -a -s '-screen 0 " +
        std::string(c.screen) + "x24' " + binary.string() + " --data-dir " + (dir / "data").string() +
        " --seed 1700000000 --profile " + profile.string() + " " + c.extraFlags + " --script " + script.string() +
        " --trace " + trace.string() + " --run-ms " + std::to_string(c.startMs + 1800) + " > " +
        (dir / "log.txt").string() + " 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << command;
    ASSERT_EQ(WEXITSTATUS(status), 0) << readAll(dir / "log.txt");

    const std::string events = readAll(trace);
    EXPECT_NE(events.find("\"scene\":\"game-single\""), std::string::npos) << events;
    EXPECT_NE(events.find("\"event\":\"spawn\""), std::string::npos) << "the tap did not start a game";

    SDL_Surface* frame = IMG_Load(shot.string().c_str());
    ASSERT_NE(frame, nullptr) << "no screenshot: " << readAll(dir / "log.txt");
    EXPECT_LE(frame->w, sw);
    EXPECT_LE(frame->h, sh);
    EXPECT_GT(frame->w, frame->h);
    EXPECT_NEAR(static_cast<double>(frame->w) / frame->h, c.aspect, 0.01);
    const SDL_Color centre = pixelAt(frame, frame->w / 2, frame->h * 3 / 4);
    EXPECT_TRUE(isLineColour(centre)) << "centre column: " << int(centre.r) << "," << int(centre.g) << ","
                                      << int(centre.b);
    const SDL_Color field = pixelAt(frame, frame->w * 3 / 8, frame->h / 8);
    EXPECT_TRUE(near(field, 255, 255, 255, 4))
        << "field: " << int(field.r) << "," << int(field.g) << "," << int(field.b);
    SDL_FreeSurface(frame);
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Window, WindowRun,
                         ::testing::Values(WindowCase{"desktop", "1280x1024", "", 1.5, 0},
                                           WindowCase{"android", "1280x720", "--platform Android --device 1080x1920",
                                                      16.0 / 9.0, 3400}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace

namespace {

// One run of the game binary; returns its exit status, with its output in log.txt of the folder.
int runGame(const fs::path& dir, const std::string& how, const std::string& flags) {
    const fs::path binary = fs::path(QUILLOW_BINARY_DIR) / "quillow";
    const std::string command = how + " " + binary.string() + " --data-dir " + (dir / "data").string() + " " + flags +
                                " >> " + (dir / "log.txt").string() + " 2>&1";
    return std::system(command.c_str());
}

// A window on a software rasteriser draws with the headless frame's own code: the same moment of
// the same game looks the same, pixel for pixel, in the window and headless.
TEST(WindowFrame, IsTheHeadlessFrameOfTheSameMoment) {
    if (!onPath("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed (tools/install-deps.sh brings it)";
    std::string pattern = (fs::temp_directory_path() / "quillow-window-same-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << "cannot create a temporary folder";
    const fs::path dir = pattern;
    std::ofstream(dir / "profile.json") << R"({"tutorial_single_done": true})";
    // The tap starts a game; by the shot blocks have risen with their trails and the first landed.
    std::ofstream(dir / "window.txt") << "300 tap 600 600\n2600 screenshot " << (dir / "window.png").string() << "\n";
    std::ofstream(dir / "headless.txt") << "300 tap 600 600\n2600 screenshot " << (dir / "headless.png").string()
                                        << "\n";
    // The window is the device's size on this screen, so both frames have the same pixels.
    const std::string flags =
        "--seed 1700000000 --device 800x1200 --profile " + (dir / "profile.json").string() + " --run-ms 2700 --script ";
    const int window = runGame(dir,
                               "env -u SDL_VIDEODRIVER SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 timeout 30 "
                               "xvfb-run -a -s '-screen 0 1600x1200x24'",
                               flags + (dir / "window.txt").string());
    ASSERT_TRUE(WIFEXITED(window) && WEXITSTATUS(window) == 0) << readAll(dir / "log.txt");
    const std::string log = readAll(dir / "log.txt");
    if (log.find("drawn by own") == std::string::npos)
        GTEST_SKIP() << "this X server has a hardware renderer, which SDL draws with: " << log;
    const int headless = runGame(dir, "timeout 30", "--headless " + flags + (dir / "headless.txt").string());
    ASSERT_TRUE(WIFEXITED(headless) && WEXITSTATUS(headless) == 0) << readAll(dir / "log.txt");

    SDL_Surface* a = IMG_Load((dir / "window.png").string().c_str());
    SDL_Surface* b = IMG_Load((dir / "headless.png").string().c_str());
    ASSERT_NE(a, nullptr) << readAll(dir / "log.txt");
    ASSERT_NE(b, nullptr) << readAll(dir / "log.txt");
    ASSERT_EQ(a->w, 1200);
    ASSERT_EQ(a->h, 800);
    ASSERT_EQ(b->w, a->w);
    ASSERT_EQ(b->h, a->h);
    long differing = 0, coloured = 0;
    for (int y = 0; y < a->h; ++y) {
        for (int x = 0; x < a->w; ++x) {
            const SDL_Color p = pixelAt(a, x, y), q = pixelAt(b, x, y);
            if (p.r != q.r || p.g != q.g || p.b != q.b) ++differing;
            if (!near(p, 255, 255, 255, 8)) ++coloured;
        }
    }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(coloured, 10000) << "the frames show hardly anything but the white field";
    SDL_FreeSurface(a);
    SDL_FreeSurface(b);
    fs::remove_all(dir);
}

}  // namespace
