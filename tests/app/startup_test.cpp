#include <fstream>
#include <sstream>

#include "app/profile.h"
#include "app_fixture.h"
#include "engine/core/log.h"
#include "engine/storage/box_store.h"
#include "progress/objectives.h"

using nlohmann::json;

namespace {

// Loads through a new BoxStore, so the result comes from the disk and not from the running app's
// box.
json storedBox(const std::filesystem::path& dir) { return engine::BoxStore(dir.string(), quillow::kBoxName).load(); }

json defaultsOnly() {
    // Starts from an empty object, so what comes back is exactly what fillDefaults adds.
    json box = json::object();
    quillow::fillDefaults(box);
    return box;
}

// Reads in binary mode so that line endings are compared as stored. A file that cannot be opened
// gives an empty string.
std::string bytesOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Profiles as earlier builds stored them.
std::filesystem::path storedProfile(const char* name) {
    return std::filesystem::path(QUILLOW_SOURCE_DIR) / "tests/app/profiles" / name;
}

// Reads each key through its accessor and writes what it read back through its setter; returns
// how many keys were set.
template <class Record, class... Keys>
int rewriteEach(Record record, const Keys&... key) {
    // The fold below calls one lambda per key, in argument order, and all of them add to this
    // counter.
    int rewritten = 0;
    (
        [&] {
            // An unset key is skipped, so rewriting neither creates it nor counts it.
            if (const auto v = record.get(key)) {
                record.set(key, *v);
                ++rewritten;
            }
        }(),
        ...);
    return rewritten;
}

}  // namespace

TEST_F(AppTest, FirstLaunchStoresTheDefaultsWithOneSave) {
    startApp();
    // Start-up may fill many keys, but they must reach the disk in a single save.
    EXPECT_EQ(countEvents("save"), 1);
    EXPECT_EQ(storedBox(dataDir), defaultsOnly());
    EXPECT_EQ(ctx->box, defaultsOnly());
    EXPECT_EQ(eng->composer.currentSceneName(), "game-single");
}

TEST_F(AppTest, FirstLaunchStoresTheSameFileAsEarlierBuilds) {
    startApp();
    // Compares bytes, not parsed values, so a change in key order, spacing or number format fails
    // too.
    EXPECT_EQ(bytesOf(engine::BoxStore(dataDir.string(), quillow::kBoxName).path()),
              bytesOf(storedProfile("first_launch.json")));
}

TEST_F(AppTest, StoredProfileReadAndWrittenThroughTheAccessorsIsSavedByteForByte) {
    using namespace quillow;
    const std::string path = engine::BoxStore(dataDir.string(), kBoxName).path();
    // Must be in place before startApp, which reads the store.
    std::filesystem::copy_file(storedProfile("lived_in.json"), path);
    startApp();

    Profile profile = ctx->profile();
    // 23 keys are passed and two are unset in the file, which leaves 21 rewritten.
    EXPECT_EQ(rewriteEach(profile, keys::myLives, keys::extraLives, keys::current_obj_pos, keys::current_obj_type,
                          keys::objective_done, keys::score_total, keys::objective_shown, keys::boostLevelAvailable,
                          keys::nextReward_atChallenge, keys::challenge_number, keys::currentRewardProgress,
                          keys::isMusicPlaying, keys::currentGameMode, keys::tutorial_single_done,
                          keys::tutorial_multi_done, keys::current_score, keys::scene_viewed, keys::firstScreenEntry,
                          keys::myLocation, keys::noCity, keys::platform, keys::score_will_upload, keys::firstPlay),
              21)
        << "every key of the stored file is read (it lacks score_will_upload and firstPlay)";
    const auto rewriteAccount = [](Account account) {
        namespace f = accountField;
        return rewriteEach(account, f::created, f::username, f::highscore, f::db, f::need_to_upload_highscore,
                           f::already_displayed_highscore, f::dailyBest, f::currentDay, f::writeToken);
    };
    // All nine fields are set in the first mode's account. The second has three, and the other six
    // must stay unset.
    EXPECT_EQ(rewriteAccount(profile.account(kGameModes[0])), 9);
    EXPECT_EQ(rewriteAccount(profile.account(kGameModes[1])), 3);

    // One third has no exact binary form, so this equality holds only if the stored text gives
    // back the very same double.
    EXPECT_EQ(profile.value(keys::currentRewardProgress), 1.0 / 3);
    EXPECT_EQ(profile.value(keys::current_obj_type), "type3");
    EXPECT_EQ(profile.get(keys::myLocation), "Besançon");
    EXPECT_EQ(profile.rewardThresholds(), kRewardThresholds);
    EXPECT_EQ(profile.account(kGameModes[0]).get(accountField::highscore), 23);
    EXPECT_FALSE(profile.get(keys::firstPlay)) << "unset stays unset";

    ASSERT_TRUE(ctx->saveBox());
    // After every set key has been written back, equal bytes show that the setters added no key
    // and changed no type or number format.
    EXPECT_EQ(bytesOf(path), bytesOf(storedProfile("lived_in.json")));
}

TEST_F(AppTest, StoredBoxRoundTripsExactlyThroughStartUp) {
    json stored = defaultsOnly();
    // 0.625 is five eighths, which a double holds exactly.
    stored["currentRewardProgress"] = 0.625;
    stored["score_total"] = 4321;
    stored["tutorial_single_done"] = true;
    stored["myLocation"] = "Zürich";
    stored["nextReward_atChallenge"] = {9, 9};
    // An account with only some of its fields, to show that start-up does not fill in the rest.
    stored["createdAccount"]["gamesingle"] = {{"db", "Score"}, {"highscore", 58}, {"currentDay", 200}};
    ASSERT_TRUE(engine::BoxStore(dataDir.string(), quillow::kBoxName).save(stored));

    startApp();
    json expected = stored;
    // The one stored value start-up replaces: the thresholds 9, 9 become 3, 12, 24, 48.
    expected["nextReward_atChallenge"] = {3, 12, 24, 48};
    const json after = storedBox(dataDir);
    EXPECT_EQ(after, expected);
    // JSON equality treats 4321 and 4321.0 as equal, so the number types need checks of their own.
    EXPECT_TRUE(after["currentRewardProgress"].is_number_float());
    EXPECT_TRUE(after["score_total"].is_number_integer());
    EXPECT_FALSE(after["createdAccount"]["gamesingle"].contains("need_to_upload_highscore"));
    // Has no default, so start-up must not add it to a box that lacks it.
    EXPECT_FALSE(after.contains("current_score"));
}

TEST_F(AppTest, DamagedStoreIsMovedAsideAndStartsFresh) {
    const std::string path = engine::BoxStore(dataDir.string(), quillow::kBoxName).path();
    // Cut short; and valid JSON nested so deep that copying or saving it would overflow the stack.
    const std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    int damaged = 0;
    for (const std::string& text : {std::string("{\"myLives\": 4, \"score_to"), deep}) {
        SCOPED_TRACE(text.substr(0, 20));
        ctx.reset();
        eng.reset();
        { std::ofstream(path) << text; }
        startApp();
        EXPECT_EQ(ctx->box, defaultsOnly());
        EXPECT_EQ(storedBox(dataDir), defaultsOnly());
        int asideFiles = 0;
        for (const auto& f : std::filesystem::directory_iterator(dataDir))
            asideFiles += f.path().string() != path && f.path().filename().string().find("scores") != std::string::npos;
        EXPECT_EQ(asideFiles, ++damaged) << "the damaged file is kept under another name";
    }
}

TEST_F(AppTest, WrongTypedKeyInStoreIsResetAlone) {
    json stored = defaultsOnly();
    stored["myLives"] = "many";
    stored["score_total"] = 77;
    ASSERT_TRUE(engine::BoxStore(dataDir.string(), quillow::kBoxName).save(stored));
    startApp();
    // The text "many" is not a number, so this key returns to its default of 4, while the valid 77
    // beside it survives.
    EXPECT_EQ(ctx->box["myLives"], 4);
    EXPECT_EQ(ctx->box["score_total"], 77);
}

namespace {

// The texts of the alerts shown so far.
std::vector<std::string> alertTexts(const engine::Engine& eng) {
    std::vector<std::string> texts;
    for (const auto& l : eng.trace.lines())
        if (l["event"] == "alert") texts.push_back(l["title"].get<std::string>() + ": " + l["text"].get<std::string>());
    return texts;
}

}  // namespace

// A disk that takes no more, or a folder that cannot be written: the game plays on with the box
// in memory, and the player hears of it once, however many saves fail.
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
    ctx->box["score_total"] = 5;
    EXPECT_FALSE(ctx->saveBox());
    eng->runFor(500);
    EXPECT_EQ(eng->composer.currentSceneName(), "game-single");
    const auto texts = alertTexts(*eng);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind("Progress not saved: Your progress could not be saved", 0), 0u) << texts[0];
}

// Only a profile that does not exist is a first launch: one that is there but cannot be read is
// left as it is, the game plays from the defaults without saving, and the player is told why at once.
TEST_F(AppTest, AProfileThatCannotBeReadIsNeverReplaced) {
    const std::string path = engine::BoxStore(dataDir.string(), quillow::kBoxName).path();
    std::filesystem::create_directories(path + "/inside");  // as a file of another owner would be
    engine::LogCapture log;
    startApp();
    EXPECT_EQ(ctx->box, defaultsOnly());
    EXPECT_FALSE(ctx->saveBox());
    EXPECT_TRUE(std::filesystem::is_directory(path + "/inside"));
    eng->runFor(500);
    EXPECT_EQ(eng->composer.currentSceneName(), "game-single");
    const auto texts = alertTexts(*eng);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0],
              "Progress not saved: Your saved progress could not be read. It is left as it was, and this "
              "game is not saved.");
    EXPECT_EQ(log.count(path + " is a folder; it is left as it is"), 1u) << log.text();
}

TEST_F(AppTest, ProfileOverrideReplacesTheStoredBoxAndIsSaved) {
    // A stored total of 1 differs from the override's 500, so the check shows which of the two
    // won.
    ASSERT_TRUE(engine::BoxStore(dataDir.string(), quillow::kBoxName).save(json{{"score_total", 1}}));
    startApp(json{{"score_total", 500}, {"extraLives", "x"}});
    // Read from the disk, which shows the override was saved and not just used in memory.
    const json after = storedBox(dataDir);
    EXPECT_EQ(after["score_total"], 500);
    EXPECT_EQ(after["extraLives"], 0);  // checked like a stored file: the bad value fell back to its default
}

namespace {

std::filesystem::path writeSettings(const std::string& body) {
    const auto path =
        std::filesystem::temp_directory_path() / ("quillow-settings-" + std::to_string(::getpid()) + ".json");
    std::ofstream(path) << body;
    return path;
}

}  // namespace

// A first run has no settings.json: no server, nothing borrowed from the sample. A file named on
// the command line must be there.
TEST(AppSettings, MissingFileMeansNoServerUnlessItWasNamed) {
    const auto quiet = quillow::loadSettings("/nonexistent/settings.json", false);
    EXPECT_FALSE(quiet.found);
    EXPECT_TRUE(quiet.error.empty());
    EXPECT_TRUE(quiet.warnings.empty());
    EXPECT_TRUE(quiet.settings.serverAddress.empty());
    EXPECT_TRUE(quiet.settings.apiKey.empty());

    const auto named = quillow::loadSettings("/nonexistent/settings.json", true);
    EXPECT_EQ(named.error, "settings file /nonexistent/settings.json not found");
}

TEST(AppSettings, DamagedFileIsAnErrorAndTheKeyNeverShows) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    for (const std::string& body :
         {std::string("{\"apiKey\": 12}"), std::string("{ damaged"), std::string("[]"), deep}) {
        const auto path = writeSettings(body);
        EXPECT_FALSE(quillow::loadSettings(path.string(), false).error.empty()) << body.substr(0, 20);
        std::filesystem::remove(path);
    }
    // A file that is there but cannot be read may hold the player's server and key: not taken for
    // a missing one.
    const auto folder = writeSettings("");
    std::filesystem::remove(folder);
    std::filesystem::create_directory(folder);
    const auto unreadable = quillow::loadSettings(folder.string(), false);
    std::filesystem::remove(folder);
    EXPECT_TRUE(unreadable.found);
    EXPECT_EQ(unreadable.error, "settings file " + folder.string() +
                                    " is a folder; make it a readable file, or move it away to play offline");
    const auto path = writeSettings(R"({"serverAddress": "scores.example.org", "apiKey": "s3cret-key"})");
    const auto r = quillow::loadSettings(path.string(), false);
    std::filesystem::remove(path);
    EXPECT_TRUE(r.error.empty());
    EXPECT_EQ(r.settings.apiKey, "s3cret-key");
    EXPECT_EQ(r.settings.describe().find("s3cret"), std::string::npos);
    EXPECT_NE(r.settings.describe().find("serverAddress=scores.example.org"), std::string::npos);
}

// An address the client could never reach is left out with one warning naming what is wrong with
// it, instead of a "No internet connection" after every game.
TEST(AppSettings, ServerAddressesThatCannotWorkAreDroppedWithTheirReason) {
    struct Case {
        const char* address;
        const char* why;  // "" for a usable address
    };
    const Case cases[] = {
        {"127.0.0.1:8080", ""},
        {"scores.example.org", ""},
        {"[::1]:8080", ""},
        {"[::1]", ""},
        {"::1", ""},
        {"http://127.0.0.1:8080", "starts with a scheme"},
        {"https://scores.example.org", "starts with a scheme"},
        {"127.0.0.1:8080/1/", "more than a host and port"},
        {"127.0.0.1 :8080", "blank"},
        {"127.0.0.1:", "no port"},
        {"127.0.0.1:80800", "port"},
        {"127.0.0.1:0", "port"},
        {"127.0.0.1:http", "port"},
        {":8080", "no host"},
        {"[::1", "IPv6"},
    };
    for (const Case& c : cases) {
        const auto problem = quillow::serverAddressProblem(c.address);
        if (*c.why == '\0') {
            EXPECT_EQ(problem, "") << c.address;
        } else {
            EXPECT_NE(problem.find(c.why), std::string::npos) << c.address << ": " << problem;
        }
    }
    const auto path = writeSettings(R"({"serverAddress": "http://127.0.0.1:8080", "apiKey": "k"})");
    const auto r = quillow::loadSettings(path.string(), false);
    std::filesystem::remove(path);
    EXPECT_TRUE(r.error.empty());
    EXPECT_TRUE(r.settings.serverAddress.empty()) << "the game stays offline";
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_NE(r.warnings[0].find("\"http://127.0.0.1:8080\" starts with a scheme"), std::string::npos) << r.warnings[0];
}

// The sample is an example to copy; the app id is the server address, so it has none of its own.
TEST(AppSettings, TheSampleIsAUsableExampleWithoutAnAppId) {
    std::ifstream in(QUILLOW_SOURCE_DIR "/config/settings.sample.json");
    const auto sample = json::parse(in);
    EXPECT_FALSE(sample.contains("appId"));
    const auto r = quillow::loadSettings(QUILLOW_SOURCE_DIR "/config/settings.sample.json", true);
    EXPECT_TRUE(r.error.empty()) << r.error;
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_EQ(r.settings.serverAddress, "127.0.0.1:8080");
}
