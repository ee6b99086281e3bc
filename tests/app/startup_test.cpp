#include <fstream>

#include "app/profile.h"
#include "app_fixture.h"
#include "engine/storage/box_store.h"

using nlohmann::json;

namespace {

json storedBox(const std::filesystem::path& dir) { return engine::BoxStore(dir.string(), quillow::kBoxName).load(); }

json defaultsOnly() {
    json box = json::object();
    quillow::fillDefaults(box);
    return box;
}

}  // namespace

TEST_F(AppTest, FirstLaunchStoresTheDefaultsWithOneSave) {
    startApp();
    EXPECT_EQ(countEvents("save"), 1);
    EXPECT_EQ(storedBox(dataDir), defaultsOnly());
    EXPECT_EQ(ctx->box, defaultsOnly());
    EXPECT_EQ(eng->composer.currentSceneName(), "game-single");
}

TEST_F(AppTest, StoredBoxRoundTripsExactlyThroughStartUp) {
    json stored = defaultsOnly();
    stored["currentRewardProgress"] = 0.625;
    stored["score_total"] = 4321;
    stored["tutorial_single_done"] = true;
    stored["myLocation"] = "Zürich";
    stored["nextReward_atChallenge"] = {9, 9};
    stored["createdAccount"]["gamesingle"] = {{"db", "Score"}, {"highscore", 58}, {"currentDay", 200}};
    ASSERT_TRUE(engine::BoxStore(dataDir.string(), quillow::kBoxName).save(stored));

    startApp();
    json expected = stored;
    expected["nextReward_atChallenge"] = {3, 12, 24, 48};
    const json after = storedBox(dataDir);
    EXPECT_EQ(after, expected);
    EXPECT_TRUE(after["currentRewardProgress"].is_number_float());
    EXPECT_TRUE(after["score_total"].is_number_integer());
    EXPECT_FALSE(after["createdAccount"]["gamesingle"].contains("need_to_upload_highscore"));
    EXPECT_FALSE(after.contains("current_score"));
}

TEST_F(AppTest, DamagedStoreIsMovedAsideAndStartsFresh) {
    const std::string path = engine::BoxStore(dataDir.string(), quillow::kBoxName).path();
    { std::ofstream(path) << "{\"myLives\": 4, \"score_to"; }
    startApp();
    EXPECT_EQ(ctx->box, defaultsOnly());
    EXPECT_EQ(storedBox(dataDir), defaultsOnly());
    int asideFiles = 0;
    for (const auto& f : std::filesystem::directory_iterator(dataDir))
        asideFiles += f.path().string() != path && f.path().filename().string().find("scores") != std::string::npos;
    EXPECT_EQ(asideFiles, 1) << "the damaged file is kept under another name";
}

TEST_F(AppTest, WrongTypedKeyInStoreIsResetAlone) {
    json stored = defaultsOnly();
    stored["myLives"] = "many";
    stored["score_total"] = 77;
    ASSERT_TRUE(engine::BoxStore(dataDir.string(), quillow::kBoxName).save(stored));
    startApp();
    EXPECT_EQ(ctx->box["myLives"], 4);
    EXPECT_EQ(ctx->box["score_total"], 77);
}

TEST_F(AppTest, UnwritableStoreKeepsPlayingWithTheBoxInMemory) {
    // A directory where the temporary file of a save goes: every save fails.
    std::filesystem::create_directories(engine::BoxStore(dataDir.string(), quillow::kBoxName).path() + ".tmp");
    startApp();
    EXPECT_EQ(ctx->box, defaultsOnly());
    ASSERT_EQ(countEvents("save"), 1);
    for (const auto& l : eng->trace.lines()) {
        if (l["event"] == "save") {
            EXPECT_EQ(l["ok"], false);
        }
    }
    eng->runFor(500);
    EXPECT_EQ(eng->composer.currentSceneName(), "game-single");
}

TEST_F(AppTest, ProfileOverrideReplacesTheStoredBoxAndIsSaved) {
    ASSERT_TRUE(engine::BoxStore(dataDir.string(), quillow::kBoxName).save(json{{"score_total", 1}}));
    startApp(json{{"score_total", 500}, {"extraLives", "x"}});
    const json after = storedBox(dataDir);
    EXPECT_EQ(after["score_total"], 500);
    EXPECT_EQ(after["extraLives"], 0);  // checked like a stored file: the bad value fell back to its default
}

TEST(AppSettings, MissingFileUsesSampleAndApiKeyNeverShows) {
    auto r = quillow::loadSettings("/nonexistent/settings.json", QUILLOW_SOURCE_DIR "/config/settings.sample.json");
    EXPECT_TRUE(r.usedSample);
    EXPECT_TRUE(r.error.empty());
    EXPECT_FALSE(r.settings.apiKey.empty());
    EXPECT_FALSE(r.settings.serverAddress.empty());
    EXPECT_EQ(r.settings.describe().find(r.settings.apiKey), std::string::npos);
}

TEST(AppSettings, DamagedFileIsAnError) {
    const auto path = std::filesystem::temp_directory_path() / "quillow-bad-settings.json";
    { std::ofstream(path) << "{\"apiKey\": 12}"; }
    auto r = quillow::loadSettings(path.string(), QUILLOW_SOURCE_DIR "/config/settings.sample.json");
    EXPECT_NE(r.error.find("apiKey"), std::string::npos);
    std::filesystem::remove(path);
}
