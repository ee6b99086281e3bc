/*
 * Checks how the game settles on its asset folder. `assetCandidates` lists the places in order,
 * `findAssetFolder` takes the first usable one or explains why there is none, and `missingAssets`
 * names what a folder lacks. The order is tested on made-up paths alone; the other tests use a
 * copy of the real assets that they can damage freely.
 */
#include "app/data_folders.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using quillow::AssetCandidate;
using quillow::AssetFolder;

namespace {

// A copy of the shipped asset folder in a temporary place, so a test can break it.
class AssetCopy : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name and the process id keep tests running in parallel out of each other's
        // folders. Process ids come round again, so a leftover folder is removed first.
        dir = fs::temp_directory_path() /
              ("quillow-assets-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
               std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::copy(fs::path(QUILLOW_SOURCE_DIR) / "assets", dir / "assets", fs::copy_options::recursive);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST(AssetFolder, CandidatesInTheirOrder) {
    // The installed folder is found from the binary's: `/opt/game/bin` leads to
    // `/opt/game/share/quillow`. The build tree's path differs by machine, so only its label is
    // checked.
    const auto all = quillow::assetCandidates("/given", "/from-env", "/opt/game/bin");
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].path, "/given");
    EXPECT_EQ(all[0].from, "--assets");
    EXPECT_EQ(all[1].path, "/from-env");
    EXPECT_EQ(all[1].from, "QUILLOW_ASSETS");
    EXPECT_EQ(all[2].path, "/opt/game/share/quillow");
    EXPECT_EQ(all[2].from, "installed");
    EXPECT_EQ(all[3].from, "build tree");
    // `chosen` marks the places the player named; it decides below whether an absent folder is an
    // error or is skipped.
    EXPECT_TRUE(all[0].chosen && all[1].chosen);
    EXPECT_FALSE(all[2].chosen || all[3].chosen);
    // Nothing given: the installed folder, then the build tree.
    const auto found = quillow::assetCandidates("", "", "/usr/bin");
    // An empty argument or variable adds no candidate, so four become two.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].path, "/usr/share/quillow");
}

TEST_F(AssetCopy, TakesTheFirstFolderThatExistsAndSkipsAbsentOnes) {
    AssetFolder got;
    std::string error;
    // The third value is `chosen`: false for the absent folder, so the search moves on to the
    // next.
    const std::vector<AssetCandidate> candidates = {{(dir / "nowhere").string(), "installed", false},
                                                    {(dir / "assets").string(), "build tree", false}};
    ASSERT_TRUE(quillow::findAssetFolder(candidates, got, error)) << error;
    EXPECT_EQ(got.path, (dir / "assets").string());
    EXPECT_EQ(got.from, "build tree");
}

TEST_F(AssetCopy, AChosenFolderMustExistAndBeComplete) {
    AssetFolder got;
    std::string error;
    // Given by the player but absent: an error, not a quiet fall-through to the next place.
    const std::vector<AssetCandidate> absent = {{(dir / "typo").string(), "--assets", true},
                                                {(dir / "assets").string(), "build tree", false}};
    EXPECT_FALSE(quillow::findAssetFolder(absent, got, error));
    EXPECT_NE(error.find((dir / "typo").string()), std::string::npos) << error;
    EXPECT_NE(error.find("--assets"), std::string::npos) << error;

    // An installed folder that lost files stops the run too, naming what is missing.
    fs::remove(dir / "assets" / "audio" / "plop1.wav");
    // Two files from different subfolders are removed, and the error must name both, not just the
    // first one found.
    fs::remove(dir / "assets" / "images" / "bricktest11@2x.png");
    const std::vector<AssetCandidate> broken = {{(dir / "assets").string(), "installed", false}};
    EXPECT_FALSE(quillow::findAssetFolder(broken, got, error));
    EXPECT_NE(error.find("audio/plop1.wav"), std::string::npos) << error;
    EXPECT_NE(error.find("images/bricktest11@2x.png"), std::string::npos) << error;

    // Cleared so that the text checked below can only come from this call.
    error.clear();
    EXPECT_FALSE(quillow::findAssetFolder({{(dir / "none").string(), "installed", false}}, got, error));
    EXPECT_NE(error.find("no asset folder found"), std::string::npos) << error;
}

TEST_F(AssetCopy, FontsMustBeNamedInTheRegistryAndPresent) {
    const fs::path fonts = dir / "assets" / "fonts";
    // The copy is complete to begin with, so what is reported later comes from the rewritten
    // registry.
    EXPECT_TRUE(quillow::missingAssets((dir / "assets").string()).empty());
    // `LemonMilk` is named but its file does not exist; `Lisbon-Script` is not the name the game
    // asks for, so `LisbonScript-Regular` has no entry. The stream is a temporary, closed at the
    // end of the statement and so before the registry is read.
    std::ofstream(fonts / "fonts.json") << R"({"Lemon/Milk": "LeagueSpartan-Bold.otf", "LemonMilk": "gone.otf",
        "GoodDog": "ComicNeue-Bold.otf", "Lisbon-Script": "DancingScript-Regular.otf"})";
    const auto missing = quillow::missingAssets((dir / "assets").string());
    EXPECT_EQ(missing, (std::vector<std::string>{"font:LemonMilk", "font:LisbonScript-Regular"}));
    std::ofstream(fonts / "fonts.json") << "{ damaged";
    // A registry that cannot be parsed is reported as missing assets; it neither throws nor passes
    // as complete.
    EXPECT_EQ(quillow::missingAssets((dir / "assets").string()).size(), 5u);
}

}  // namespace
