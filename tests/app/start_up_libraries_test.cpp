// Which shared libraries a run of the game binary loads. Pictures, sound and the network come with
// ~50 libraries of their own; the game opens them only when a run uses them, so that a headless
// game or a verification starts in a fraction of the time.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& p) {
    std::ifstream in(p);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Loaded {
    std::string log;     // the game's own output
    std::string loader;  // what the dynamic loader reported, for every process of the run
    bool has(const std::string& soname) const { return loader.find("file=" + soname + " [") != std::string::npos; }
};

// Runs the binary with the loader reporting every file it opens (into <dir>/ld.<pid>).
Loaded run(const fs::path& dir, const std::string& prefix, const std::string& flags) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("ld.", 0) == 0) fs::remove(e.path(), ec);
    const fs::path binary = fs::path(QUILLOW_BINARY_DIR) / "quillow";
    // The game alone reports, not the virtual X server and its helpers (they outlive the run).
    const std::string command = prefix + " env LD_DEBUG=files LD_DEBUG_OUTPUT=" + (dir / "ld").string() +
                                " ASAN_OPTIONS=detect_leaks=0 " + binary.string() + " --data-dir " +
                                (dir / "data").string() + " " + flags + " > " + (dir / "log.txt").string() + " 2>&1";
    const int status = std::system(command.c_str());
    Loaded out;
    out.log = readAll(dir / "log.txt");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << "\n" << out.log;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("ld.", 0) == 0) out.loader += readAll(e.path());
    return out;
}

TEST(StartUpLibraries, PicturesSoundAndNetworkAreLoadedOnlyByTheRunsThatUseThem) {
    std::string pattern = (fs::temp_directory_path() / "quillow-libraries-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    std::ofstream(dir / "profile.json") << R"({"tutorial_single_done": true})";
    std::ofstream(dir / "script.txt") << "300 tap 600 600\n";
    const bool haveX = std::system("command -v xvfb-run > /dev/null 2>&1") == 0;
    const std::string game = "--seed 1700000000 --profile " + (dir / "profile.json").string();
    const std::string recording = (dir / "data" / "replays" / "last-game-single.qrp").string();

    struct Case {
        const char* what;
        std::string prefix, flags;
        bool image, mixer;
        std::optional<bool> curl;  // unset: either (a window may go online at once)
    };
    const std::vector<Case> cases = {
        {"version", "", "--version", false, false, false},
        // Lets every block pass, so the game ends, is recorded and the results screen shows.
        {"headless bot game", "", "--headless --autoplay --autoplay-pass 100 --run-ms 30000 " + game, false, false,
         false},
        {"verification", "", "--verify " + recording, false, false, false},
        {"headless screenshot", "", "--headless --run-ms 600 --screenshot 500:" + (dir / "shot.png").string(), true,
         false, false},
        {"window with sound", "env -u SDL_VIDEODRIVER SDL_AUDIODRIVER=dummy timeout 60 xvfb-run -a",
         "--run-ms 1500 --script " + (dir / "script.txt").string() + " " + game, true, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.prefix.find("xvfb-run") != std::string::npos && !haveX) continue;
        const Loaded l = run(dir, c.prefix, c.flags);
        ASSERT_TRUE(l.has("libSDL2-2.0.so.0")) << "the loader's report is missing:\n" << l.loader.substr(0, 2000);
        EXPECT_EQ(l.has("libSDL2_image-2.0.so.0"), c.image);
        EXPECT_EQ(l.has("libSDL2_mixer-2.0.so.0"), c.mixer);
        if (c.curl) {
            EXPECT_EQ(l.has("libcurl.so.4"), *c.curl);
        }
        if (c.mixer) {
            EXPECT_EQ(l.log.find("no sound device"), std::string::npos) << l.log;
        }
    }
    EXPECT_TRUE(fs::exists(dir / "shot.png")) << "the screenshot was not saved";
    // A helper the game started (SDL's D-Bus autolaunch) may still be writing its loader report.
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
