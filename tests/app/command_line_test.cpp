// The game binary's command line as a player meets it: help, version, wrong options, a broken
// asset folder and a machine without a display.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// `code` stays -1 unless the command ended by exiting, so it cannot pass for one of the exit codes
// expected here.
struct Result {
    int code = -1;
    std::string out, err;
};

// A file that cannot be opened reads as "", so a missing trace or log shows up as a failed search
// in the test, not as an exception.
std::string readAll(const fs::path& p) {
    std::ifstream in(p);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives each test a new temporary folder, which is both the game's working folder and the place
// where its output is caught.
class CommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "quillow-cli-XXXXXX").string();
        // `mkdtemp` writes the real name over the X's in place, hence the writable string and the
        // copy into `dir` afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the game from an unrelated folder with `env` before it.
    Result quillow(const std::string& args, const std::string& env = "") {
        const fs::path binary = fs::path(QUILLOW_BINARY_DIR) / "quillow";
        // The line goes through the shell: relative paths such as `data` land in `dir`, `''`
        // becomes an empty argument, and `env` may also hold `-u NAME` to unset a variable. Leak
        // detection is off so that leaks in a sanitizer build do not change the exit code. Each
        // run overwrites out.txt and err.txt.
        const std::string command = "cd " + dir.string() + " && env " + env + " ASAN_OPTIONS=detect_leaks=0 " +
                                    binary.string() + " " + args + " > out.txt 2> err.txt";
        const int status = std::system(command.c_str());
        Result r;
        // A game killed by a signal gives -1, or 128 plus the signal's number when the shell
        // reports it (134 for an abort); neither matches an expected code.
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = readAll(dir / "out.txt");
        r.err = readAll(dir / "err.txt");
        return r;
    }
    fs::path dir;
};

TEST_F(CommandLine, HelpNamesEveryOptionAndWhereThePlayersFilesLive) {
    // With the data home set, the path printed in the help is known in advance on any machine.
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
    // `rfind` with position 0 matches only at the start, so this tests the prefix.
    EXPECT_EQ(v.out.rfind("quillow ", 0), 0u) << v.out;
}

TEST_F(CommandLine, AWrongCommandLineShowsTheUsage) {
    // One case each for an unknown option, an option without its value, and a value that is not a
    // number.
    for (const char* args : {"--bogus", "--seed", "--run-ms soon"}) {
        const Result r = quillow(args);
        EXPECT_EQ(r.code, 2) << args;
        EXPECT_NE(r.err.find("Usage: quillow"), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

TEST_F(CommandLine, AnIncompleteAssetFolderStopsTheRun) {
    // The folder exists but holds no files, so it is its contents that must be refused, not its
    // absence.
    fs::create_directories(dir / "half" / "images");
    const Result given = quillow("--headless --run-ms 100 --data-dir data --assets half");
    EXPECT_EQ(given.code, 2);
    EXPECT_NE(given.err.find("the asset folder half (--assets) is incomplete"), std::string::npos) << given.err;
    EXPECT_NE(given.err.find("images/bricktest11.png"), std::string::npos) << given.err;
    // The same refusal for a folder named by the environment, which here does not exist at all;
    // the message must name the variable it came from.
    const Result env = quillow("--headless --run-ms 100 --data-dir data", "QUILLOW_ASSETS=" + (dir / "none").string());
    EXPECT_EQ(env.code, 2);
    EXPECT_NE(env.err.find("(QUILLOW_ASSETS)"), std::string::npos) << env.err;
    // The profile would be in this folder had the game got as far as keeping one.
    EXPECT_FALSE(fs::exists(dir / "data" / "scores.json")) << "nothing was started";
}

TEST_F(CommandLine, FromAnyFolderTheBuildFindsItsFiles) {
    // No asset folder is given and the working folder has none, so the game has to find its files
    // by itself. The trace then shows that autoplay reached a game.
    const Result r = quillow("--headless --autoplay --run-ms 2000 --data-dir data --trace trace.jsonl");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("warn"), std::string::npos) << r.err;
    EXPECT_NE(readAll(dir / "trace.jsonl").find("\"scene\":\"game-single\""), std::string::npos);
}

TEST_F(CommandLine, WithoutADisplayTheWindowSaysSoInOneLine) {
    // Unsetting the variables is not enough for Wayland, which looks for its default socket in the
    // runtime folder; `dir` has none. The exit code is 1, against 2 for a wrong command line.
    const Result r = quillow("--run-ms 100 --data-dir data",
                             "-u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER XDG_RUNTIME_DIR=" + dir.string());
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("quillow: no display"), std::string::npos) << r.err;
}

}  // namespace

// Whatever stands where the game looks for a file it is given or keeps, the run says what and stops
// at once (or, for its own profile, plays without saving over it): never a wait, an abort or a
// read without end.
TEST_F(CommandLine, FilesThatAreNotFilesGetAClearErrorAtOnce) {
    // Opening a FIFO to read waits for a writer, and none comes here; `/dev/zero` has no end. A
    // game that simply opened either would hang this test or fill the memory.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", dir / "zero");
    fs::create_directories(dir / "data" / "settings.json");
    struct Case {
        const char* args;
        const char* said;
    };
    // The errors must name the path as it was given and say what kind of thing stands there.
    const Case cases[] = {
        {"--data-dir ''", "--data-dir needs a folder"},
        {"--data-dir data", "settings file data/settings.json is a folder"},
        {"--data-dir other --settings /tmp", "settings file /tmp is a folder"},
        {"--data-dir other --settings fifo", "settings file fifo is a FIFO"},
        {"--data-dir other --script zero", "cannot read the script: zero is a device"},
        {"--data-dir other --profile fifo", "cannot read the profile: fifo is a FIFO"},
    };
    for (const auto& c : cases) {
        const Result r = quillow(std::string("--headless --run-ms 100 ") + c.args);
        EXPECT_EQ(r.code, 2) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << c.args << ": " << r.err;
    }
    EXPECT_FALSE(fs::exists(dir / "other" / "scores.json")) << "nothing was started";

    // The game's own profile as a FIFO: it plays from the defaults, says so, and leaves it there.
    fs::remove_all(dir / "data" / "settings.json");
    // Unlike a profile named with `--profile`, which ended the run with 2 above, an unusable
    // profile of the game's own must not keep the player from playing.
    ASSERT_EQ(::mkfifo((dir / "data" / "scores.json").c_str(), 0644), 0);
    const Result r = quillow("--headless --run-ms 2000 --data-dir data --trace trace.jsonl");
    EXPECT_EQ(r.code, 0) << r.err;
    // Said on stderr, or in the log file by a release build.
    const std::string said = r.err + readAll(dir / "data" / "quillow.log");
    EXPECT_NE(said.find("data/scores.json is a FIFO; it is left as it is"), std::string::npos) << said;
    // Saving by renaming a new file into place would have replaced the FIFO, so its type shows
    // that nothing was saved there.
    EXPECT_EQ(fs::status(dir / "data" / "scores.json").type(), fs::file_type::fifo);
    const std::string trace = readAll(dir / "trace.jsonl");
    // The player must be told within the game as well, and the game scene must still have been
    // reached.
    EXPECT_NE(trace.find("\"title\":\"Progress not saved\""), std::string::npos) << trace.substr(0, 2000);
    EXPECT_NE(trace.find("\"scene\":\"game-single\""), std::string::npos);
}
