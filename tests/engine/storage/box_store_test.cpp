/*
 * Saves JSON boxes through BoxStore, loads them back, and checks what each step leaves in the
 * folder. Every test works in a folder of its own, made before it and deleted after it. Where a
 * test must know what really reached the disk, it opens a second store on the same folder, because
 * the first may answer from what it holds itself. The failure cases put a real obstacle at the
 * box's path or at its ".tmp" neighbour before calling load or save.
 */
#include "engine/storage/box_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "engine/core/log.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

// The process id and the test name together form the folder name, so test processes running side
// by side don't touch each other's boxes.
class BoxStoreTest : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("quillow-box-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A crashed run never reaches TearDown, and process ids are reused, so a leftover folder
        // of the same name is cleared first.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    static std::string read(const fs::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(BoxStoreTest, SavedBoxLoadsBackWhole) {
    // Covers a number, a string, a boolean, nested objects and a non-ASCII letter, which has to
    // survive the trip as UTF-8.
    const nlohmann::json box = {{"myLives", 3},
                                {"currentGameMode", "game-single"},
                                {"firstPlay", false},
                                {"createdAccount", {{"gamesingle", {{"name", "Zoë"}}}}}};
    BoxStore store(dir.string(), "scores");
    EXPECT_TRUE(store.load().empty());  // nothing saved yet
    EXPECT_FALSE(store.lastLoadWasDamaged());
    ASSERT_TRUE(store.save(box));
    EXPECT_EQ(BoxStore(dir.string(), "scores").load(), box);
    EXPECT_FALSE(fs::exists(store.path() + ".tmp"));
}

// The same box saved again leaves the file alone (its time stays set in the past); a changed box,
// or a file changed or removed behind the store's back, is written.
TEST_F(BoxStoreTest, AnUnchangedBoxIsNotWrittenAgain) {
    BoxStore store(dir.string(), "scores");
    const nlohmann::json box = {{"score_total", 10}, {"currentGameMode", "game-single"}};
    ASSERT_TRUE(store.save(box));
    // A whole day back, so that a rewrite shows as a changed time even on a file system with
    // coarse time stamps.
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(24);
    struct Case {
        const char* what;
        std::function<void()> before;
        nlohmann::json box;
        bool written;
    };
    // The cases capture this text and the store by reference, so both have to be declared before
    // them and outlive the loop.
    const std::string saved = read(store.path());
    const Case cases[] = {
        {"unchanged", [] {}, box, false},
        {"a key changed", [] {}, {{"score_total", 11}, {"currentGameMode", "game-single"}}, true},
        {"the file changed behind it", [&] { std::ofstream(store.path()) << saved.substr(0, saved.size() - 2); }, box,
         true},
        {"the file removed", [&] { fs::remove(store.path()); }, box, true},
    };
    for (const auto& c : cases) {
        // Undoes the previous case: after "a key changed" the file holds 11, and this save brings
        // back 10.
        ASSERT_TRUE(store.save(box));  // the file holds `box`
        c.before();
        // A removed file has no time to set back; the save then creates it with a current time,
        // which also differs from the past one.
        if (fs::exists(store.path())) fs::last_write_time(store.path(), past);
        ASSERT_TRUE(store.save(c.box)) << c.what;
        EXPECT_EQ(BoxStore(dir.string(), "scores").load(), c.box) << c.what;
        EXPECT_EQ(fs::last_write_time(store.path()) != past, c.written) << c.what;
    }
}

// Kept in memory, a box never reads or writes its file, even when one is there.
TEST_F(BoxStoreTest, ABoxKeptInMemoryLeavesTheFolderAlone) {
    const nlohmann::json onDisk = {{"score_total", 10}};
    // Written by a separate store, so the one under test has neither loaded nor saved anything
    // before it is switched to memory.
    ASSERT_TRUE(BoxStore(dir.string(), "scores").save(onDisk));
    BoxStore store(dir.string(), "scores");
    store.keepInMemory();
    EXPECT_TRUE(store.load().empty());
    const nlohmann::json box = {{"score_total", 12}, {"myLives", 2}};
    ASSERT_TRUE(store.save(box));
    EXPECT_EQ(store.load(), box);
    EXPECT_EQ(BoxStore(dir.string(), "scores").load(), onDisk);
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"scores.json"});
}

TEST_F(BoxStoreTest, DamagedFileIsMovedAsideAndYieldsAnEmptyBox) {
    // The last: well-formed but larger than any box the game writes (a megabyte).
    const std::string oversized = "{\"a\": \"" + std::string(1 << 20, 'x') + "\"}";
    // In turn: an object cut off in the middle, valid JSON that is an array and not an object, an
    // empty file, and the oversized box.
    for (const std::string& damage :
         {std::string("{\"myLives\": 3,"), std::string("[1, 2, 3]"), std::string(), oversized}) {
        BoxStore store(dir.string(), "scores");
        // The unnamed stream is destroyed at the end of this statement, which flushes the text
        // before load reads it.
        std::ofstream(store.path()) << damage;
        EXPECT_TRUE(store.load().empty()) << damage;
        EXPECT_TRUE(store.lastLoadWasDamaged()) << damage;
        ASSERT_FALSE(store.movedAsidePath().empty()) << damage;
        EXPECT_EQ(read(store.movedAsidePath()), damage);
        EXPECT_FALSE(fs::exists(store.path()));
        // The path is free after the move, so the same store can save and load there again. The
        // next round overwrites this file with its own damage.
        ASSERT_TRUE(store.save({{"myLives", 5}}));
        EXPECT_EQ(store.load()["myLives"], 5);
    }
    int aside = 0;
    for (const auto& e : fs::directory_iterator(dir))
        aside += e.path().filename().string().find("damaged") != std::string::npos;
    EXPECT_EQ(aside, 4);  // none overwritten by the next
}

TEST_F(BoxStoreTest, FailedSaveKeepsTheLastGoodFileAndIsLoggedOnce) {
    struct Case {
        const char* what;
        std::function<void(const std::string& tmp)> fault;
        const char* why;
    };
    const Case cases[] = {
        {"the temporary file cannot be written", [](const std::string& tmp) { fs::create_directory(tmp); },
         "Is a directory"},
        // Writes through the link fail as on a full disk; the failed save removes the link.
        {"the disk is full",
         [](const std::string& tmp) {
             std::error_code ec;
             fs::create_symlink("/dev/full", tmp, ec);
         },
         "No space left on device"},
    };
    for (const auto& c : cases) {
        BoxStore store(dir.string(), "scores");
        ASSERT_TRUE(store.save({{"score_total", 10}}));
        // Starts after the good save and is new in each round, so the count below covers just this
        // round's two failed saves.
        LogCapture log;
        c.fault(store.path() + ".tmp");
        EXPECT_FALSE(store.save({{"score_total", 99}})) << c.what;
        // Set up again because the link is gone after the first failure. For the folder case this
        // does nothing, as create_directory accepts a folder that already exists.
        c.fault(store.path() + ".tmp");
        EXPECT_FALSE(store.save({{"score_total", 100}})) << c.what;
        EXPECT_NE(store.saveError().find(c.why), std::string::npos) << c.what << ": " << store.saveError();
        EXPECT_EQ(store.load()["score_total"], 10) << c.what;
        EXPECT_EQ(log.count("could not save"), 1u) << c.what << ": " << log.text();
        // The folder case leaves its obstacle in place, and the next round's first save needs this
        // path free.
        fs::remove_all(store.path() + ".tmp");
    }
    // What the game could not read back it does not write.
    BoxStore store(dir.string(), "scores");
    // The file still holds the 10 from the loop above, which the last check expects to find
    // unharmed.
    EXPECT_FALSE(store.save({{"a", std::string(1 << 20, 'x')}}));
    EXPECT_NE(store.saveError().find("too large"), std::string::npos) << store.saveError();
    EXPECT_EQ(store.load()["score_total"], 10);
}

// Only a box that does not exist is a first launch. One that is there but cannot be read may be
// the player's progress: it is left as it is, and neither this store nor a later one writes over it.
TEST_F(BoxStoreTest, AStoredBoxThatCannotBeReadIsNeverWrittenOver) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        fs::file_type type;
    };
    // Each would trip a plain open or existence check: opening a FIFO waits for a writer,
    // /dev/zero never ends, and fs::exists follows a dangling link and reports false, which would
    // pass for a first launch.
    const Case cases[] = {
        {"a folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }, fs::file_type::directory},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, fs::file_type::fifo},
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, fs::file_type::symlink},
        {"a link to nothing", [](const fs::path& p) { fs::create_symlink("elsewhere.json", p); },
         fs::file_type::symlink},
    };
    for (const auto& c : cases) {
        BoxStore store(dir.string(), "scores");
        // Clears the previous case's entry; for a link this removes the link itself and not its
        // target.
        fs::remove_all(store.path());
        c.make(store.path());
        LogCapture log;
        EXPECT_TRUE(store.load().empty()) << c.what;
        EXPECT_FALSE(store.lastLoadWasDamaged()) << c.what;
        EXPECT_NE(store.unreadable().find(store.path()), std::string::npos) << c.what << ": " << store.unreadable();
        EXPECT_FALSE(store.save({{"myLives", 4}})) << c.what;
        EXPECT_FALSE(BoxStore(dir.string(), "scores").save({{"myLives", 4}}))
            << c.what << ": a store that never loaded";
        // symlink_status does not follow links, so a link replaced by a regular file would be
        // noticed.
        EXPECT_EQ(fs::symlink_status(store.path()).type(), c.type) << c.what;
        EXPECT_EQ(log.count("nothing is saved in this run"), 1u) << c.what << ": " << log.text();
        std::vector<std::string> files;
        for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path().filename().string());
        EXPECT_EQ(files, std::vector<std::string>{"scores.json"}) << c.what << ": nothing moved or left beside it";
    }
}

// A path below a regular file can't be created by any user, whereas permission bits would not stop
// a test run as root.
TEST_F(BoxStoreTest, UnwritableFolderFailsCleanly) {
    std::ofstream(dir / "plain-file") << "x";
    BoxStore store((dir / "plain-file" / "data").string(), "scores");  // a folder under a file
    EXPECT_FALSE(store.save({{"a", 1}}));
    EXPECT_TRUE(store.load().empty());
    EXPECT_FALSE(store.lastLoadWasDamaged());
}

}  // namespace
}  // namespace engine
