// The results screen's online step against our score server, run in-process on a loopback port
// with its SQLite database in a temp folder.
#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <thread>

#include "app/recording.h"
#include "engine/platform/scripted_alerts.h"
#include "game/autoplay.h"
#include "online/progress_queue.h"
#include "scenes/game_scene.h"
#include "scenes/retry_online.h"
#include "scripted_peer.h"
#include "server/config.h"
#include "server/http_server.h"
#include "server/storage.h"
#include "tests/scenes/results_fixture.h"

namespace {

using nlohmann::json;
constexpr const char* kApiKey = "6fa459ea-ee8a-3ca4-894e-db77e160355e";

class AccountTest : public ResultsTest {
protected:
    void SetUp() override {
        ResultsTest::SetUp();
        serverDir = dataDir / "server";
        std::filesystem::create_directories(serverDir);
        auto& config = serverConfig;
        config.port = static_cast<uint16_t>(quillow::testing::ScriptedPeer::closedPort());
        config.dataDir = serverDir.string();
        address = "127.0.0.1:" + std::to_string(config.port);
        config.appId = address;
        config.apiKey = kApiKey;
        config.defaultCountry = "FR";
        config.quiet = true;
        config.pwhashOps = 1;
        config.pwhashMem = 8192;
        server = std::make_unique<quillow::server::HttpServer>(config);
        server->start();
    }
    void TearDown() override {
        recorder.reset();
        ResultsTest::TearDown();  // the game's client goes first, cancelling what is in flight
        if (server) server->stop();
        server.reset();
    }
    // The same server (port, data) with other settings.
    void restartServer(const std::function<void(quillow::server::ServerConfig&)>& change) {
        server->stop();
        server.reset();
        change(serverConfig);
        server = std::make_unique<quillow::server::HttpServer>(serverConfig);
        server->start();
    }

    // The app against `serverAddress`, with a scripted map and the given connectivity.
    void startOnline(bool online = true, const std::string& serverAddress = "") {
        makeEngine();
        ctx->settings.serverAddress = serverAddress.empty() ? address : serverAddress;
        ctx->settings.apiKey = kApiKey;
        startApp();
        ctx->connectivity = std::make_shared<engine::FixedConnectivity>(online);
        maps = std::make_shared<engine::ScriptedMapService>();
        ctx->maps = maps;
    }

    // The results screen after a game of `score`, in the app started by startOnline().
    void show(int score, const json& acc = json::object(), const json& box = json::object()) {
        for (auto& [k, v] : box.items()) ctx->box[k] = v;
        auto& a = ctx->box["createdAccount"][quillow::modeKey(ctx->currentGameMode())];
        for (auto& [k, v] : acc.items()) a[k] = v;
        ctx->box["current_score"] = score;
        eng->trace.clearMemory();
        eng->composer.gotoScene("retry");
        eng->runFor(20);
    }

    // Runs frames until `done` holds or five seconds of real time have passed.
    bool runUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done() && std::chrono::steady_clock::now() < end) {
            eng->runFor(20);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }

    // A record of another player whose game the server replayed and found true, put into the
    // server's storage directly (the server stops meanwhile): the game's rank counts such records.
    std::string seed(const std::string& name, int score, const std::string& city, const std::string& cls = "Score") {
        server->stop();
        server.reset();
        quillow::server::Record r;
        r.objectId = "seed" + std::to_string(100000 + seeded_++);
        r.username = name;
        r.score = score;
        r.platform = "Android";
        if (!city.empty()) r.city = city;
        r.country = "FR";
        r.createdAt = r.updatedAt = 1'700'000'000;
        r.verification = "verified";
        r.replayedScore = score;
        lastWriteToken = "token" + r.objectId;
        unsigned char digest[crypto_generichash_BYTES];
        crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(lastWriteToken.data()),
                           lastWriteToken.size(), nullptr, 0);
        char hex[2 * sizeof digest + 1];
        sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
        r.writeTokenHash = hex;
        {
            auto storage = quillow::server::openStorage("", serverConfig.dataDir + "/scores.sqlite");
            EXPECT_EQ(storage->create(cls, r), quillow::server::WriteResult::ok);
        }
        server = std::make_unique<quillow::server::HttpServer>(serverConfig);
        server->start();
        return r.objectId;
    }
    int seeded_ = 0;
    std::string lastWriteToken;
    json serverRecord(const std::string& cls, const std::string& username) {
        std::optional<quillow::HalvernResponse> got;
        ctx->halvern->getObjects(cls, {{"where", {{"username", username}}}},
                                 [&](const quillow::HalvernResponse& r) { got = r; });
        eng->http.drain(5000);
        return got && !got->error && got->result.is_array() && !got->result.empty() ? got->result[0] : json();
    }

    engine::ScriptedAlerts& alerts() { return static_cast<engine::ScriptedAlerts&>(*eng->alerts); }
    int alertsTitled(const std::string& title) {
        int n = 0;
        for (const auto& l : eng->trace.lines()) n += l["event"] == "alert" && l.value("title", "") == title;
        return n;
    }
    bool positionShown(const std::string& text) { return find("position") && textOf("position") == text; }

    // Plays one game with the bot, recorded as the game records every game, and stays on the
    // results screen that follows. With `account`, the mode's account exists with `highscore` 0 (the
    // game is a new best to upload); without, the game is the first, and makes the account in Lyon.
    void playRecordedBestGame(bool account = true, bool asAPerson = true) {
        makeEngine();
        ctx->settings.serverAddress = address;
        ctx->settings.apiKey = kApiKey;
        recorder = std::make_unique<quillow::Recorder>(*ctx, dataDir.string());
        startApp(json{{"tutorial_single_done", true}, {"myLocation", "Lyon"}, {"noCity", false}});
        if (account) {
            seed("bot00001", 0, "Lyon");
            ctx->box["createdAccount"]["gamesingle"].update(
                {{"created", true}, {"username", "bot00001"}, {"highscore", 0}, {"writeToken", lastWriteToken}});
        }
        ctx->connectivity = std::make_shared<engine::FixedConnectivity>(true);
        ctx->maps = maps = std::make_shared<engine::ScriptedMapService>();
        maps->address.city = "Lyon";
        quillow::Autoplay bot(*eng, [this] { return quillow::runningGame(*eng); }, {0.4, 5});
        // Mostly it stands in for a person (it plays at a person's pace): its game goes unmarked,
        // so that the upload is verified.
        if (asAPerson) eng->input.automatedPlayers = 0;
        for (int i = 0; i < 1200 && recorder->gamesRecorded() == 0; ++i) eng->runFor(500);
        ASSERT_EQ(recorder->gamesRecorded(), 1) << "the bot game did not end";
        ASSERT_GT(recorder->last()->score, 0);
        ASSERT_EQ(eng->composer.currentSceneName(), "retry");
    }
    // Until the best score is stored; a replay in the sanitizers' build takes a while.
    bool uploaded() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (savedAccount().value("need_to_upload_highscore", true) && std::chrono::steady_clock::now() < end) {
            eng->runFor(20);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return savedAccount().value("need_to_upload_highscore", true) == false;
    }

    quillow::server::ServerConfig serverConfig;
    std::unique_ptr<quillow::Recorder> recorder;
    std::filesystem::path serverDir;
    std::string address;
    std::unique_ptr<quillow::server::HttpServer> server;
    std::shared_ptr<engine::ScriptedMapService> maps;
};

TEST_F(AccountTest, FirstVisitLocatesThePlayerCreatesTheAccountAndShowsTheRank) {
    startOnline();
    seed("player01", 500, "Sao Tome");
    seed("player02", 300, "Sao Tome");
    seed("player03", 900, "Lyon");  // another city does not count
    maps->address.city = "S\xC3\xA3o Tom\xC3\xA9";
    show(120);
    EXPECT_EQ(textOf("location"), "Your city top");

    ASSERT_TRUE(runUntil([&] { return find("position") != nullptr; })) << textOf("errorText");
    EXPECT_EQ(textOf("position"), "#3");
    EXPECT_EQ(textOf("location"), "Sao Tome");
    const json saved = savedAccount();
    EXPECT_EQ(saved["created"], true);
    EXPECT_EQ(saved.value("writeToken", "").size(), 48u) << "kept for the later best-score uploads";
    const std::string name = saved.value("username", "");
    EXPECT_TRUE(std::regex_match(name, std::regex("[0-9a-z]{8}"))) << name;
    const json stored = ctx->store->load();
    EXPECT_EQ(stored["myLocation"], "Sao Tome");
    EXPECT_EQ(stored["noCity"], false);
    EXPECT_EQ(stored["platform"], "Win");
    const json record = serverRecord("Score", name);
    EXPECT_EQ(record["score"], 120);
    EXPECT_EQ(record["city"], "Sao Tome");
    EXPECT_EQ(maps->viewsMade, 1);
    ASSERT_FALSE(maps->lastView.expired());
    EXPECT_DOUBLE_EQ(maps->lastView.lock()->alpha, 0.01);  // hidden on the desktop and iOS

    // Leaving the screen removes the map view.
    eng->composer.gotoScene("game-single");
    eng->runFor(100);
    EXPECT_TRUE(maps->lastView.expired());
}

TEST_F(AccountTest, RefusedLocationCreatesTheAccountWithoutACityAfterFortyRetries) {
    startOnline();
    maps->locations = {engine::LocationAnswer{"denied", "refused", 0, 0}};
    seed("player01", 500, "", "Score");  // placed in FR by the server too
    show(70);
    ASSERT_TRUE(runUntil([&] { return find("position") != nullptr; })) << textOf("errorText");
    // One wake-up ask when the view is made, the first poll and its 40 retries.
    EXPECT_EQ(maps->locationCalls, 1 + 1 + quillow::RetryOnline::kLocationRetries);
    EXPECT_EQ(maps->addressCalls, 0);
    EXPECT_EQ(textOf("location"), "FRANCE");
    EXPECT_EQ(textOf("position"), "#2");
    const json stored = ctx->store->load();
    EXPECT_EQ(stored["myLocation"], "FR");
    EXPECT_EQ(stored["noCity"], true);
    EXPECT_EQ(serverRecord("Score", account()["username"]).count("city"), 0u);
}

// Headless runs hold their clock for the connectivity probe as they do for requests: a probe asked
// during a frame is answered in that frame however quick or slow the probe's thread is, so what
// follows the answer ("No internet connection", the account's creation) falls on the same frame in
// every run of the same script. Asked again and again, since the thread's speed decides each time.
TEST_F(AccountTest, HeadlessProbeIsAnsweredInTheFrameItWasAskedIn) {
    makeEngine();
    ctx->settings.serverAddress = address;
    startApp();  // the real probe, of this server's address
    eng->config.holdClockForNetwork = true;
    for (int i = 0; i < 20; ++i) {
        double asked = -1, answered = -1;  // game time: one value a frame
        bool online = false;
        eng->timers.performWithDelay(0, [&] {
            asked = eng->clock.now();
            ctx->connectivity->check([&](bool up) {
                answered = eng->clock.now();
                online = up;
            });
        });
        eng->runFor(100);
        ASSERT_GE(asked, 0) << "the probe was never asked";
        EXPECT_EQ(answered, asked) << "probe " << i << " was answered " << (answered - asked) << " ms late";
        EXPECT_TRUE(online) << "probe " << i;
    }
}

TEST_F(AccountTest, OfflineDeviceShowsNoInternetAndTheNoticeOnlyOnce) {
    startOnline(false);
    show(40);
    eng->runFor(1000);
    EXPECT_EQ(textOf("errorText"), "No internet connection");
    EXPECT_TRUE(visible("errorText"));
    EXPECT_FALSE(visible("spinner"));
    ASSERT_EQ(alerts().showing().size(), 1u);
    EXPECT_EQ(alerts().showing()[0].title, "No internet connection");
    EXPECT_EQ(alerts().showing()[0].text, "Your highscore will be uploaded once your internet connection is active.");
    EXPECT_EQ(alerts().showing()[0].buttons, std::vector<std::string>{"OK"});
    EXPECT_TRUE(alerts().press("OK"));
    EXPECT_EQ(ctx->store->load()["score_will_upload"], true);
    EXPECT_FALSE(savedAccount().contains("created"));
    EXPECT_EQ(maps->viewsMade, 0);

    // The next offline visit says it in the error line only.
    show(30);
    eng->runFor(1000);
    EXPECT_EQ(textOf("errorText"), "No internet connection");
    EXPECT_EQ(alertsTitled("No internet connection"), 0);
}

TEST_F(AccountTest, PendingBestScoreIsUploadedAndCleared) {
    startOnline();
    const std::string id = seed("abc12345", 40, "Lyon");
    const std::string token = lastWriteToken;
    seed("player02", 60, "Lyon");
    const json box = {{"myLocation", "Lyon"}, {"noCity", false}};
    show(90, {{"created", true}, {"username", "abc12345"}, {"highscore", 40}, {"writeToken", token}}, box);
    EXPECT_EQ(account()["need_to_upload_highscore"], true);
    ASSERT_TRUE(runUntil([&] { return find("position") != nullptr; })) << textOf("errorText");
    EXPECT_EQ(textOf("position"), "#1");
    EXPECT_TRUE(runUntil([&] { return savedAccount()["need_to_upload_highscore"] == false; }));
    EXPECT_EQ(serverRecord("Score", "abc12345")["score"], 90);
    EXPECT_EQ(serverRecord("Score", "abc12345")["objectId"], id);
}

TEST_F(AccountTest, OfflineUploadKeepsTheFlagForALaterVisit) {
    startOnline(false);
    show(90, {{"created", true}, {"username", "abc12345"}, {"highscore", 40}});
    eng->runFor(500);
    EXPECT_EQ(textOf("errorText"), "No internet connection");
    EXPECT_EQ(savedAccount()["need_to_upload_highscore"], true);
    EXPECT_EQ(savedAccount()["highscore"], 90);
}

// What the game does with the server's answer to its best-score upload: a refused game is let go
// (sending it again would be refused again), a busy server gets it again on a later visit, and an
// account made before write tokens, which can never update its record, makes a new one.
TEST_F(AccountTest, TheUploadFlagFollowsWhatTheServerSaidOfTheGame) {
    const struct {
        const char* what;
        int status;
        std::string body;
        bool withToken;
        bool flagAfter;
        bool createdAfter;
    } cases[] = {
        {"a game that replays to another score", 200,
         R"({"error": "Recording refused: it replays to 12, not 90", "errorCode": 151})", true, false, true},
        {"a game already another record's", 200,
         R"({"error": "This game is already another record's score", "errorCode": 152})", true, false, true},
        {"a busy server", 503, R"({"error": "Server busy, try again shortly", "errorCode": 503})", true, true, true},
        {"too many at once from this address", 429, R"({"error": "Too many requests", "errorCode": 429})", true, true,
         true},
        {"an account without a write token", 200,
         R"({"error": "Only the record's creator may change it", "errorCode": 209})", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        quillow::testing::ScriptedPeer peer([&](const quillow::testing::ReceivedRequest& request) {
            quillow::testing::PeerReply r;
            if (request.method == "GET") r.body = R"({"result": [{"objectId": "abcdef1234"}]})";
            if (request.method == "PUT") {
                r.status = c.status;
                r.body = c.body;
            }
            if (request.method == "POST") r.body = R"({"result": 0})";
            return r;
        });
        for (const auto& e : std::filesystem::directory_iterator(dataDir))  // a fresh profile
            if (e.path() != serverDir) std::filesystem::remove_all(e.path());
        startOnline(true, peer.address());
        struct Kept final : quillow::BestRecordings {
            std::optional<std::string> bestRecording(const std::string&, int64_t) const override {
                return "QRPL-a game";
            }
        };
        static const Kept kept;
        ctx->recordings = &kept;
        json acc = {{"created", true}, {"username", "abc12345"}, {"highscore", 40}};
        if (c.withToken) acc["writeToken"] = "0123abcd";
        show(90, acc, {{"myLocation", "Lyon"}, {"noCity", false}});
        ASSERT_TRUE(runUntil([&] {
            for (auto& r : peer.received())
                if (r.method == "PUT") return true;
            return false;
        })) <<
            [&] {
                std::string all;
                for (auto& r : peer.received()) all += r.method + " " + r.target + " " + r.body + "\n";
                return all + textOf("errorText");
            }();
        eng->runFor(500);
        int puts = 0;
        for (auto& r : peer.received()) puts += r.method == "PUT";
        EXPECT_EQ(puts, 1) << "the game is not sent again without its recording";
        EXPECT_EQ(savedAccount().value("need_to_upload_highscore", false), c.flagAfter);
        EXPECT_EQ(savedAccount().value("created", false), c.createdAfter);
        ctx.reset();
        eng.reset();
    }
}

// Damaged answers at each step: the player is asked to try later and nothing stored is lost.
TEST_F(AccountTest, MalformedServerAnswersAskToTryLaterAndLoseNothing) {
    struct Case {
        const char* what;
        std::string body;
        json account;
        const char* alertTitle;  // empty: no alert
    };
    const std::vector<Case> cases = {
        {"upload lookup not JSON",
         "{\"results\": [",
         {{"created", true}, {"username", "abc12345"}, {"highscore", 40}},
         "Update score"},
        {"upload lookup not a list",
         "{\"results\": 7}",
         {{"created", true}, {"username", "abc12345"}, {"highscore", 40}},
         "Update score"},
        {"created record without its id", "{\"createdAt\": \"2026-01-01T00:00:00.000Z\"}", json::object(),
         "Leaderboard"},
        {"count not a number",
         "{\"result\": \"many\"}",
         {{"created", true}, {"username", "abc12345"}, {"highscore", 95}},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        quillow::testing::ScriptedPeer peer([&](const quillow::testing::ReceivedRequest&) {
            quillow::testing::PeerReply r;
            r.body = c.body;
            return r;
        });
        for (const auto& e : std::filesystem::directory_iterator(dataDir))  // a fresh profile
            if (e.path() != serverDir) std::filesystem::remove_all(e.path());
        startOnline(true, peer.address());
        show(90, c.account);
        const json before = ctx->box["createdAccount"];
        ASSERT_TRUE(runUntil([&] { return textOf("errorText") == "Please try again later"; }));
        EXPECT_FALSE(visible("spinner"));
        EXPECT_EQ(find("position"), nullptr);
        EXPECT_EQ(savedAccount(), before["gamesingle"]);
        EXPECT_EQ(alertsTitled(c.alertTitle), *c.alertTitle ? 1 : 0);
        ctx.reset();
        eng.reset();
    }
}

TEST_F(AccountTest, EqualScoresShareARank) {
    startOnline();
    for (auto [name, score] : std::vector<std::pair<std::string, int>>{
             {"higher01", 80}, {"higher02", 90}, {"higher03", 100}, {"equal001", 70}, {"equal002", 70}}) {
        seed(name, score, "Lyon");
    }
    seed("elsewher", 500, "Paris");
    seed("lower001", 10, "Lyon");
    show(20, {{"created", true}, {"username", "me000000"}, {"highscore", 70}},
         {{"myLocation", "Lyon"}, {"noCity", false}});
    ASSERT_TRUE(runUntil([&] { return find("position") != nullptr; })) << textOf("errorText");
    EXPECT_EQ(textOf("position"), "#4");
    EXPECT_EQ(screen().leaderboardPosition(), 4);
}

TEST_F(AccountTest, ColourModeCountsOnItsOwnClass) {
    startOnline();
    ctx->box["currentGameMode"] = "game-multi";
    seed("multi001", 300, "Lyon", "ScoreMulti");
    for (const char* name : {"single01", "single02"}) seed(name, 900, "Lyon", "Score");  // the other board
    show(20, {{"created", true}, {"username", "me000000"}, {"highscore", 100}, {"db", "ScoreMulti"}},
         {{"myLocation", "Lyon"}, {"noCity", false}});
    ASSERT_TRUE(runUntil([&] { return find("position") != nullptr; })) << textOf("errorText");
    EXPECT_EQ(textOf("position"), "#2");
}

TEST_F(AccountTest, AnAnswerAfterTheScreenHasGoneOnlyChangesTheProfile) {
    startOnline();
    maps->address.city = "Lyon";
    show(50);
    ASSERT_TRUE(runUntil([&] { return maps->addressCalls == 1; }));
    ASSERT_FALSE(savedAccount().contains("created"));  // the record is on its way
    eng->composer.gotoScene("game-single");
    ASSERT_TRUE(runUntil([&] { return savedAccount().value("created", false) == true; }));
    eng->runFor(500);
    EXPECT_EQ(ctx->store->load()["myLocation"], "Lyon");
    EXPECT_EQ(serverRecord("Score", savedAccount()["username"])["city"], "Lyon");
    EXPECT_EQ(eng->composer.currentSceneName(), "game-single");
    if (eng->composer.scene("retry")) {
        EXPECT_EQ(find("position"), nullptr);
    }
}

// Counts from the server are read as 64-bit whole numbers in range: a large count shows as it is,
// anything else is the failure it is.
TEST_F(AccountTest, RankCountsAreWideAndRangeChecked) {
    struct Case {
        std::string count;
        int64_t position;  // 0: a failure
    };
    const std::vector<Case> cases = {
        {"2147483647", 2147483648LL},
        {"3000000000", 3000000001LL},
        {"1000000000000", 1000000000001LL},
        {"1000000000001", 0},
        {"9223372036854775807", 0},
        {"18446744073709551615", 0},
        {"-1", 0},
        {"4.5", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        quillow::testing::ScriptedPeer peer([&](const quillow::testing::ReceivedRequest&) {
            quillow::testing::PeerReply r;
            r.body = "{\"result\": " + c.count + "}";
            return r;
        });
        startOnline(true, peer.address());
        show(20, {{"created", true}, {"username", "me000000"}, {"highscore", 70}});
        ASSERT_TRUE(runUntil([&] { return find("position") || textOf("errorText") == "Please try again later"; }));
        if (c.position) {
            EXPECT_EQ(textOf("position"), "#" + std::to_string(c.position));
            EXPECT_EQ(screen().leaderboardPosition(), c.position);
        } else {
            EXPECT_EQ(find("position"), nullptr);
            EXPECT_EQ(screen().leaderboardPosition(), 0);
        }
        ctx.reset();
        eng.reset();
    }
}

// A place name beyond any real one is neither stored from an answer nor drawn from the profile.
TEST_F(AccountTest, OutOfBoundsPlaceNamesAreNeitherStoredNorShown) {
    const std::string huge(3 * 1024 * 1024 / 16, 'Q');  // well past a place name, within the answer cap
    quillow::testing::ScriptedPeer peer([&](const quillow::testing::ReceivedRequest& r) {
        quillow::testing::PeerReply reply;
        if (r.method == "POST" && r.path.ends_with("/objects/Score")) {
            reply.body = R"({"result":{"objectId":"rec1"}})";
        } else if (r.method == "GET" && r.path.ends_with("/objects/Score/rec1")) {
            reply.body = R"({"result":{"objectId":"rec1","country":")" + huge + R"("}})";
        } else {
            reply.body = R"({"result":0})";
        }
        return reply;
    });
    startOnline(true, peer.address());
    maps->locations = {engine::LocationAnswer{"denied", "refused", 0, 0}};  // created without a city
    show(70);
    ASSERT_TRUE(runUntil([&] {
        for (const auto& q : peer.received())
            if (q.method == "GET") return true;
        return false;
    }));
    eng->runFor(200);
    EXPECT_FALSE(ctx->box.contains("myLocation"));
    EXPECT_FALSE(savedAccount().contains("created")) << "the next visit tries again";
    EXPECT_EQ(textOf("location"), "Your city top");
    ctx.reset();
    eng.reset();

    // A profile that holds one already (from an earlier build) draws and sends none of it.
    startOnline(true, peer.address());
    show(20, {{"created", true}, {"username", "me000000"}, {"highscore", 70}},
         {{"myLocation", std::string(5000, 'Q')}, {"noCity", true}});
    EXPECT_EQ(textOf("location"), "Your city top");
    ASSERT_TRUE(runUntil([&] { return find("position") != nullptr; }));
    EXPECT_EQ(peer.received().back().body.find("QQQQ"), std::string::npos);
}

// A server that always says "Username taken": a few more names, each after a longer wait, then
// the player is asked to try later.
TEST_F(AccountTest, UsernameTakenIsRetriedAFewTimesWithGrowingWaits) {
    quillow::testing::ScriptedPeer peer([](const quillow::testing::ReceivedRequest&) {
        quillow::testing::PeerReply r;
        r.body = R"({"error":"Username taken","errorCode":137})";
        return r;
    });
    startOnline(true, peer.address());
    eng->config.holdClockForNetwork = true;  // answers at fixed game times, however busy the machine
    maps->address.city = "Lyon";
    show(70);
    auto creates = [&] {
        std::vector<std::string> names;
        for (const auto& q : peer.received()) names.push_back(json::parse(q.body).value("username", ""));
        return names;
    };
    eng->runFor(250 + 500 + 1000 + 2000 + 4000 + 2000);  // the waits, and time for each try
    ASSERT_EQ(textOf("errorText"), "Please try again later");
    const auto names = creates();
    EXPECT_EQ(names.size(), 1u + quillow::RetryOnline::kMaxNameRetries);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size()) << "a new name each time";
    EXPECT_EQ(alertsTitled("Leaderboard"), 1);
    EXPECT_FALSE(visible("spinner"));
    eng->runFor(20000);
    EXPECT_EQ(creates().size(), names.size()) << "no more tries this visit";
}

// The network's answer to the connectivity probe comes only when the test lets it.
class HeldConnectivity : public engine::Connectivity {
public:
    void check(Callback onResult) override { waiting_.push_back(std::move(onResult)); }
    void poll() override {
        if (!released) return;
        auto ready = std::move(waiting_);
        waiting_.clear();
        for (auto& cb : ready) cb(true);
    }
    size_t pending() const override { return waiting_.size(); }
    bool released = false;

private:
    std::vector<Callback> waiting_;
};

// A first probe slower than the creation delay: creation waits for the map view, so the account
// is still made on this visit.
TEST_F(AccountTest, SlowFirstProbeStillCreatesTheAccountOnceTheMapViewIsThere) {
    startOnline();
    auto held = std::make_shared<HeldConnectivity>();
    ctx->connectivity = held;
    maps->address.city = "Lyon";
    show(60);
    eng->runFor(1500);  // past the 800 ms creation delay, no answer yet
    EXPECT_EQ(maps->viewsMade, 0);
    EXPECT_FALSE(savedAccount().contains("created"));
    held->released = true;
    ASSERT_TRUE(runUntil([&] { return savedAccount().value("created", false) == true; })) << textOf("errorText");
    EXPECT_EQ(maps->viewsMade, 1);
    EXPECT_EQ(ctx->store->load()["myLocation"], "Lyon");
}

// The new best goes up with the recording of the game that made it; the server replays it and
// stores the score as verified.
TEST_F(AccountTest, ANewBestIsUploadedWithItsRecordingAndVerified) {
    restartServer([](quillow::server::ServerConfig& c) {
        c.verifierBinary = std::string(QUILLOW_BINARY_DIR) + "/quillow";
        c.verifyTimeoutMs = 60'000;  // the sanitizers' build replays slowly
        c.verifyCpuSeconds = 60;
    });
    playRecordedBestGame();
    ASSERT_TRUE(uploaded()) << textOf("errorText");
    const json record = serverRecord("Score", "bot00001");
    EXPECT_EQ(record["score"], recorder->last()->score);
    EXPECT_EQ(record["verification"], "verified");
}

// The bot's own game says so: its best is stored, but as nobody's verified score.
TEST_F(AccountTest, TheBotsOwnBestIsKeptUnverified) {
    restartServer([](quillow::server::ServerConfig& c) {
        c.verifierBinary = std::string(QUILLOW_BINARY_DIR) + "/quillow";
        c.verifyTimeoutMs = 60'000;
        c.verifyCpuSeconds = 60;
    });
    playRecordedBestGame(true, false);
    ASSERT_TRUE(recorder->last()->bot);
    ASSERT_TRUE(uploaded()) << textOf("errorText");
    const json record = serverRecord("Score", "bot00001");
    EXPECT_EQ(record["score"], recorder->last()->score);
    EXPECT_EQ(record["verification"], "unverified");
}

// The first game's score goes up with the account, and its recording with it.
TEST_F(AccountTest, TheAccountIsMadeWithTheFirstGamesRecordingAndVerified) {
    restartServer([](quillow::server::ServerConfig& c) {
        c.verifierBinary = std::string(QUILLOW_BINARY_DIR) + "/quillow";
        c.verifyTimeoutMs = 60'000;
        c.verifyCpuSeconds = 60;
    });
    playRecordedBestGame(false);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (savedAccount().value("created", false) != true && std::chrono::steady_clock::now() < end) {
        eng->runFor(20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(savedAccount().value("created", false), true) << textOf("errorText");
    const json record = serverRecord("Score", savedAccount().value("username", ""));
    EXPECT_EQ(record["score"], recorder->last()->score);
    EXPECT_EQ(record["city"], "Lyon");
    EXPECT_EQ(record["verification"], "verified");
}

// Games played offline wait in the queue; the next visit online sends them, oldest first, before
// the best score, which the server then finds in the player's progress and verifies.
TEST_F(AccountTest, GamesPlayedOfflineAreSentOnTheNextVisitAndTheBestVerifies) {
    restartServer([](quillow::server::ServerConfig& c) {
        c.verifierBinary = std::string(QUILLOW_BINARY_DIR) + "/quillow";
        c.verifyTimeoutMs = 60'000;
        c.verifyCpuSeconds = 60;
    });
    makeEngine();
    ctx->settings.serverAddress = address;
    ctx->settings.apiKey = kApiKey;
    recorder = std::make_unique<quillow::Recorder>(*ctx, dataDir.string());
    startApp(json{{"tutorial_single_done", true}, {"myLocation", "Lyon"}, {"noCity", false}});
    ctx->connectivity = std::make_shared<engine::FixedConnectivity>(false);
    ctx->maps = maps = std::make_shared<engine::ScriptedMapService>();
    maps->address.city = "Lyon";
    quillow::Autoplay bot(*eng, [this] { return quillow::runningGame(*eng); }, {0.4, 5});
    eng->input.automatedPlayers = 0;  // it stands in for a person here
    const auto playOn = [&](int games) {
        for (int i = 0; i < 1200 && recorder->gamesRecorded() < games; ++i) eng->runFor(500);
        ASSERT_EQ(recorder->gamesRecorded(), games) << "the bot game did not end";
        eng->runFor(4000);
        ASSERT_EQ(eng->composer.currentSceneName(), "retry");
    };
    playOn(1);
    ctx->screenFade("game-single");  // play again
    playOn(2);
    ASSERT_EQ(ctx->progressQueue->size(), 2u) << "offline, the games wait";
    EXPECT_FALSE(ctx->box.contains("progressId"));

    // Back online for the third game: its results screen sends all three, then the best score.
    ctx->connectivity = std::make_shared<engine::FixedConnectivity>(true);
    ctx->screenFade("game-single");
    playOn(3);
    const auto drained = [&] { return ctx->progressQueue->size() == 0 && savedAccount().value("created", false); };
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !drained() && std::chrono::steady_clock::now() < end;)
        eng->runFor(20);
    ASSERT_TRUE(drained()) << ctx->progressQueue->size() << " games still wait";
    const json saved = ctx->store->load();
    EXPECT_TRUE(saved.contains("progressId") && saved.contains("progressToken")) << saved.dump();

    {
        auto storage = quillow::server::openStorage("", serverConfig.dataDir + "/scores.sqlite");
        const auto games = storage->read("SELECT number, counts FROM progress_games ORDER BY number", {});
        ASSERT_EQ(games.size(), 3u);
        for (const auto& g : games) EXPECT_EQ(g[1], "1") << "game " << g[0].value_or("?");
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    json record;
    while (std::chrono::steady_clock::now() < end) {
        record = serverRecord("Score", savedAccount().value("username", ""));
        if (record.is_object()) break;
        eng->runFor(20);
    }
    EXPECT_EQ(record.value("verification", ""), "verified") << record.dump();
}

// Sharing a verified score: from a server with a public address the message ends with the link to
// watch the game; from one without, it is the message as it always was.
TEST_F(AccountTest, TheShareOfAVerifiedScoreCarriesTheLinkToWatchIt) {
    restartServer([](quillow::server::ServerConfig& c) {
        c.verifierBinary = std::string(QUILLOW_BINARY_DIR) + "/quillow";
        c.verifyTimeoutMs = 60'000;
        c.verifyCpuSeconds = 60;
    });
    playRecordedBestGame();
    ASSERT_TRUE(uploaded()) << textOf("errorText");
    const json record = serverRecord("Score", "bot00001");
    ASSERT_EQ(record["verification"], "verified");
    auto sheet = std::make_unique<engine::ScriptedShareSheet>();
    auto* sheets = sheet.get();
    eng->shareSheet = std::move(sheet);
    auto share = [&] {
        const size_t before = sheets->shown.size();
        tapCentre(*find("facebook"));
        EXPECT_TRUE(runUntil([&] { return sheets->shown.size() > before; })) << textOf("errorText");
        return sheets->shown.empty() ? std::string() : sheets->shown.back().message;
    };
    const std::string plain = share();
    EXPECT_EQ(plain.rfind("Can you beat my record?\nI'm currently #", 0), 0u) << plain;
    EXPECT_EQ(plain.find("Watch it"), std::string::npos) << plain;

    restartServer([](quillow::server::ServerConfig& c) { c.publicUrl = "https://quillow.example"; });
    EXPECT_EQ(share(), plain + "\nWatch it: https://quillow.example/#watch=" + record.value("objectId", ""));
}

// A server that refuses the recording (here: larger than it takes) still gets the score, without it.
TEST_F(AccountTest, AServerRefusingTheRecordingStillGetsTheScore) {
    restartServer([](quillow::server::ServerConfig& c) { c.maxRecording = 16; });
    playRecordedBestGame();
    ASSERT_TRUE(uploaded()) << textOf("errorText");
    const json record = serverRecord("Score", "bot00001");
    EXPECT_EQ(record["score"], recorder->last()->score);
    EXPECT_EQ(record["verification"], "unverified");
    int updates = 0;
    for (const auto& l : eng->trace.lines()) updates += l["event"] == "http" && l.value("method", "") == "PUT";
    EXPECT_EQ(updates, 2) << "once with the recording, once without";
}

TEST(PositionText, SizeFollowsTheNumberOfDigits) {
    const std::pair<int, int> cases[] = {{1, 100}, {999, 100}, {1000, 80}, {10000, 74}, {100000, 62}};
    for (auto [position, size] : cases) EXPECT_EQ(quillow::positionTextSize(position), size) << position;
}

TEST(PositionQuery, ScopedByCityOrCountryOrNothing) {
    const json account = {{"createdAccount", {{"gamesingle", {{"highscore", 70}}}}}};
    json box = account;
    EXPECT_EQ(quillow::positionQuery(box, "game-single"),
              (json{{"score", {{"$gt", 70}}}, {"verification", "verified"}}));
    box["myLocation"] = "Lyon";
    box["noCity"] = false;
    EXPECT_EQ(quillow::positionQuery(box, "game-single"),
              (json{{"score", {{"$gt", 70}}}, {"city", "Lyon"}, {"verification", "verified"}}));
    box["myLocation"] = "FR";
    box["noCity"] = true;
    EXPECT_EQ(quillow::positionQuery(box, "game-single"),
              (json{{"score", {{"$gt", 70}}}, {"country", "FR"}, {"verification", "verified"}}));
    EXPECT_EQ(quillow::positionQuery(box, "game-multi"),
              (json{{"score", {{"$gt", 0}}}, {"country", "FR"}, {"verification", "verified"}}));
}

}  // namespace
