// The game binary's command line as a player meets it: help, version, wrong options, a broken
// asset folder and a machine without a display.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

struct Result {
    int code = -1;
    std::string out, err;
};

std::string readAll(const fs::path& p) {
    std::ifstream in(p);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "quillow-cli-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the game from an unrelated folder with `env` before it.
    Result quillow(const std::string& args, const std::string& env = "") {
        const fs::path binary = fs::path(QUILLOW_BINARY_DIR) / "quillow";
        const std::string command = "cd " + dir.string() + " && env " + env + " ASAN_OPTIONS=detect_leaks=0 " +
                                    binary.string() + " " + args + " > out.txt 2> err.txt";
        const int status = std::system(command.c_str());
        Result r;
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = readAll(dir / "out.txt");
        r.err = readAll(dir / "err.txt");
        return r;
    }
    fs::path dir;
};

TEST_F(CommandLine, HelpNamesEveryOptionAndWhereThePlayersFilesLive) {
    const Result r = quillow("--help", "XDG_DATA_HOME=/home/player/.data");
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.err.empty()) << r.err;
    for (const char* line : {"-h, --help", "--version", "--assets DIR", "--data-dir DIR", "--settings FILE",
                             "--headless", "--run-ms MS", "--screenshot MS:FILE"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << " missing from\n" << r.out;
    EXPECT_NE(r.out.find("/home/player/.data/Quillow/Quillow/"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("settings.json"), std::string::npos) << r.out;
    EXPECT_EQ(quillow("-h").out, quillow("--help").out);

    const Result v = quillow("--version");
    EXPECT_EQ(v.code, 0);
    EXPECT_EQ(v.out.rfind("quillow ", 0), 0u) << v.out;
}

TEST_F(CommandLine, AWrongCommandLineShowsTheUsage) {
    for (const char* args : {"--bogus", "--seed", "--run-ms soon"}) {
        const Result r = quillow(args);
        EXPECT_EQ(r.code, 2) << args;
        EXPECT_NE(r.err.find("Usage: quillow"), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

TEST_F(CommandLine, AnIncompleteAssetFolderStopsTheRun) {
    fs::create_directories(dir / "half" / "images");
    const Result given = quillow("--headless --run-ms 100 --data-dir data --assets half");
    EXPECT_EQ(given.code, 2);
    EXPECT_NE(given.err.find("the asset folder half (--assets) is incomplete"), std::string::npos) << given.err;
    EXPECT_NE(given.err.find("images/bricktest11.png"), std::string::npos) << given.err;
    const Result env = quillow("--headless --run-ms 100 --data-dir data", "QUILLOW_ASSETS=" + (dir / "none").string());
    EXPECT_EQ(env.code, 2);
    EXPECT_NE(env.err.find("(QUILLOW_ASSETS)"), std::string::npos) << env.err;
    EXPECT_FALSE(fs::exists(dir / "data" / "scores.json")) << "nothing was started";
}

TEST_F(CommandLine, FromAnyFolderTheBuildFindsItsFiles) {
    const Result r = quillow("--headless --autoplay --run-ms 2000 --data-dir data --trace trace.jsonl");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("warn"), std::string::npos) << r.err;
    EXPECT_NE(readAll(dir / "trace.jsonl").find("\"scene\":\"game-single\""), std::string::npos);
}

TEST_F(CommandLine, WithoutADisplayTheWindowSaysSoInOneLine) {
    const Result r = quillow("--run-ms 100 --data-dir data",
                             "-u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER XDG_RUNTIME_DIR=" + dir.string());
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("quillow: no display"), std::string::npos) << r.err;
}

}  // namespace
