/*
 * Checks a store that keeps one JSON object, the box, in a file of a folder. Each test works in a
 * temporary folder of its own, saves through one store and often loads through a second one, so
 * that the result must come from the file and not from the first store's memory. Covered are the
 * full round trip, skipping needless writes, a mode that stays in memory, damaged files that are
 * set aside, and saves that fail without losing the last good file.
 */
#include "engine/storage/box_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

namespace engine {
namespace {

namespace fs = std::filesystem;

class BoxStoreTest : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        // The process ID and the test's name together keep tests apart even when several processes
        // run at once.
        dir = fs::temp_directory_path() / ("quillow-box-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted earlier run may have left under the same name, so each test
        // starts with an empty folder.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // Returns the whole file as text, and an empty string when it cannot be opened.
    static std::string read(const fs::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(BoxStoreTest, SavedBoxLoadsBackWhole) {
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
    // A full day back, so that a new write shows in the file time even where such times are
    // coarse.
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(24);
    struct Case {
        const char* what;
        std::function<void()> before;
        nlohmann::json box;
        bool written;
    };
    // Kept as text so that one case can put the file back with its last two characters cut off,
    // which leaves broken JSON.
    const std::string saved = read(store.path());
    const Case cases[] = {
        {"unchanged", [] {}, box, false},
        {"a key changed", [] {}, {{"score_total", 11}, {"currentGameMode", "game-single"}}, true},
        {"the file changed behind it", [&] { std::ofstream(store.path()) << saved.substr(0, saved.size() - 2); }, box,
         true},
        {"the file removed", [&] { fs::remove(store.path()); }, box, true},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(store.save(box));  // the file holds `box`
        c.before();
        // The time is moved back in the unchanged case too, so a different file time alone must
        // not make the store write. A removed file has no time to set; its rewrite gets a fresh
        // one, which also differs from the past one.
        if (fs::exists(store.path())) fs::last_write_time(store.path(), past);
        ASSERT_TRUE(store.save(c.box)) << c.what;
        EXPECT_EQ(BoxStore(dir.string(), "scores").load(), c.box) << c.what;
        EXPECT_EQ(fs::last_write_time(store.path()) != past, c.written) << c.what;
    }
}

// Kept in memory, a box never reads or writes its file, even when one is there.
TEST_F(BoxStoreTest, ABoxKeptInMemoryLeavesTheFolderAlone) {
    const nlohmann::json onDisk = {{"score_total", 10}};
    ASSERT_TRUE(BoxStore(dir.string(), "scores").save(onDisk));
    BoxStore store(dir.string(), "scores");
    store.keepInMemory();
    // Memory mode starts out empty and does not pick up the box on disk; what is saved later comes
    // back from the same store.
    EXPECT_TRUE(store.load().empty());
    const nlohmann::json box = {{"score_total", 12}, {"myLives", 2}};
    ASSERT_TRUE(store.save(box));
    EXPECT_EQ(store.load(), box);
    EXPECT_EQ(BoxStore(dir.string(), "scores").load(), onDisk);
    std::vector<std::string> files;
    // Listing the folder also rules out stray files, such as a temporary one, beside the original.
    for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"scores.json"});
}

TEST_F(BoxStoreTest, DamagedFileIsMovedAsideAndYieldsAnEmptyBox) {
    // Three kinds of damage: JSON cut off in the middle, valid JSON that is an array and not an
    // object, and an empty file. An empty file therefore counts as damaged, unlike a missing one.
    for (const std::string damage : {"{\"myLives\": 3,", "[1, 2, 3]", ""}) {
        BoxStore store(dir.string(), "scores");
        std::ofstream(store.path()) << damage;
        EXPECT_TRUE(store.load().empty()) << damage;
        EXPECT_TRUE(store.lastLoadWasDamaged()) << damage;
        ASSERT_FALSE(store.movedAsidePath().empty()) << damage;
        EXPECT_EQ(read(store.movedAsidePath()), damage);
        EXPECT_FALSE(fs::exists(store.path()));
        // Moving the bad file aside frees its name, so the same store can save and load again
        // straight away.
        ASSERT_TRUE(store.save({{"myLives", 5}}));
        EXPECT_EQ(store.load()["myLives"], 5);
    }
    int aside = 0;
    for (const auto& e : fs::directory_iterator(dir))
        aside += e.path().filename().string().find("damaged") != std::string::npos;
    EXPECT_EQ(aside, 3);  // none overwritten by the next
}

TEST_F(BoxStoreTest, FailedSaveKeepsTheLastGoodFileAndIsLoggedOnce) {
    BoxStore store(dir.string(), "scores");
    ASSERT_TRUE(store.save({{"score_total", 10}}));
    fs::create_directory(store.path() + ".tmp");  // the temporary file cannot be written
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(store.save({{"score_total", 99}}));
    // A second failure in a row, with a different box, must again return false but add no second
    // message to the error output.
    EXPECT_FALSE(store.save({{"score_total", 100}}));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(store.load()["score_total"], 10);
    size_t mentions = 0;
    // Each search starts one character after the last hit, so the loop counts each mention once
    // and stops when none is left.
    for (size_t at = err.find("could not save"); at != std::string::npos; at = err.find("could not save", at + 1))
        ++mentions;
    EXPECT_EQ(mentions, 1u);
}

TEST_F(BoxStoreTest, UnwritableFolderFailsCleanly) {
    std::ofstream(dir / "plain-file") << "x";
    BoxStore store((dir / "plain-file" / "data").string(), "scores");  // a folder under a file
    EXPECT_FALSE(store.save({{"a", 1}}));
    // With no file to read, the load gives an empty box and does not report damage.
    EXPECT_TRUE(store.load().empty());
    EXPECT_FALSE(store.lastLoadWasDamaged());
}

}  // namespace
}  // namespace engine
