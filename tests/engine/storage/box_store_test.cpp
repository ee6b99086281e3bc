#include "engine/storage/box_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace engine {
namespace {

namespace fs = std::filesystem;

class BoxStoreTest : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("quillow-box-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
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

TEST_F(BoxStoreTest, DamagedFileIsMovedAsideAndYieldsAnEmptyBox) {
    for (const std::string damage : {"{\"myLives\": 3,", "[1, 2, 3]", ""}) {
        BoxStore store(dir.string(), "scores");
        std::ofstream(store.path()) << damage;
        EXPECT_TRUE(store.load().empty()) << damage;
        EXPECT_TRUE(store.lastLoadWasDamaged()) << damage;
        ASSERT_FALSE(store.movedAsidePath().empty()) << damage;
        EXPECT_EQ(read(store.movedAsidePath()), damage);
        EXPECT_FALSE(fs::exists(store.path()));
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
    EXPECT_FALSE(store.save({{"score_total", 100}}));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(store.load()["score_total"], 10);
    size_t mentions = 0;
    for (size_t at = err.find("could not save"); at != std::string::npos; at = err.find("could not save", at + 1))
        ++mentions;
    EXPECT_EQ(mentions, 1u);
}

TEST_F(BoxStoreTest, UnwritableFolderFailsCleanly) {
    std::ofstream(dir / "plain-file") << "x";
    BoxStore store((dir / "plain-file" / "data").string(), "scores");  // a folder under a file
    EXPECT_FALSE(store.save({{"a", 1}}));
    EXPECT_TRUE(store.load().empty());
    EXPECT_FALSE(store.lastLoadWasDamaged());
}

}  // namespace
}  // namespace engine
