// A player's progress on the server: each finished game replayed in the order it was played, and a
// score verified only when its game started where the games before it left the player. Real
// server, real database (SQLite and PostgreSQL), real game binary replaying.
#include "server/progress.h"

#include "bot_game.h"
#include "server/sql.h"
#include "server_harness.h"

namespace quillow::test {
namespace {

using nlohmann::json;

class ProgressTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_EQ(botGamesInARow().size(), 3u) << "the bot's games did not end";
        restart([](server::ServerConfig& c) {
            c.requireProgress = true;
            c.rankAllRecords = false;
            c.clock = [] { return kServerClockForBotGames + 600; };
            c.verifierBinary = gameBinary();
            c.verifyWorkers = 2;
            c.verifyTimeoutMs = 60'000;
            c.verifyCpuSeconds = 60;
            c.verifyDeadlineMs = 120'000;
        });
    }
    Reply progress(json body) { return call("POST", "/1/code/progress", body); }
    // A new progress account: (id, token).
    std::pair<std::string, std::string> newAccount(json account = nullptr) {
        json body = {{"action", "create"}};
        if (!account.is_null()) body["account"] = std::move(account);
        const Reply r = progress(body);
        EXPECT_TRUE(r.body.contains("result")) << r.raw;
        const json& result = r.body["result"];
        return {result.value("progressId", ""), result.value("progressToken", "")};
    }
    json addGame(const std::pair<std::string, std::string>& account, const Recording& game) {
        const Reply r = progress({{"action", "addGame"},
                                  {"progressId", account.first},
                                  {"progressToken", account.second},
                                  {"recording", base64(encodeRecording(game))}});
        return r.body.contains("result") ? r.body["result"] : r.body;
    }
    // The game's score as a new record's, with the game's recording: what the server stored it as.
    std::string recordWith(const std::string& name, const Recording& game) {
        const Reply r = call("POST", "/1/objects/Score",
                             {{"username", name},
                              {"score", game.score},
                              {"platform", "Android"},
                              {"recording", base64(encodeRecording(game))}});
        return r.body.contains("result") ? r.body["result"].value("verification", "") : r.raw;
    }
    // Two games the bot plays one after another from a new profile, with `change` written into
    // the profile between them (as a player editing it would).
    static const std::vector<Recording>& twoGames(const json& change, std::int64_t wallStart, int count = 2) {
        return botGamesFrom(newPlayer(), wallStart, count, change);
    }
    static json newPlayer() { return {{"tutorial_single_done", true}, {"tutorial_multi_done", true}}; }
    static json challenge13() {
        return {{"challenge_number", 13},
                {"current_obj_type", "type1"},
                {"current_obj_pos", 4},
                {"boostLevelAvailable", 2}};
    }
};

TEST_P(ProgressTest, AnAccountsGamesSentInOrderVerify) {
    const auto& games = botGamesInARow();
    const auto account = newAccount();
    for (std::size_t i = 0; i < games.size(); ++i) {
        const json answer = addGame(account, games[i]);
        EXPECT_EQ(answer.value("game", -1), static_cast<int>(i) + 1) << answer;
        EXPECT_EQ(answer.value("counts", false), true) << answer;
    }
    // Sent again (its answer lost): answered as judged, not counted twice.
    EXPECT_EQ(addGame(account, games[2]).value("game", -1), 3);
    // Another account cannot take the same game, and nobody adds to this one without its token.
    EXPECT_EQ(addGame(newAccount(), games[2]).value("errorCode", 0), 152);
    EXPECT_EQ(addGame({account.first, "0000"}, games[2]).value("errorCode", 0), 209);

    EXPECT_EQ(recordWith("prog0001", games[2]), "verified");
    // Its replay alone no longer verifies a game its player's progress never saw.
    EXPECT_EQ(recordWith("prog0002", otherBotGame(7)), "unverified");
}

// Starts the earlier games do not lead to: each is stored unverified, and the account goes on.
TEST_P(ProgressTest, AStartTheEarlierGamesDoNotLeadToRanksUnverified) {
    struct Case {
        const char* what;
        json change;
        bool counts;
    };
    const Case cases[] = {
        {"extra lives raised without a video", {{"extraLives", 3}}, false},
        {"a rewarded video's ten extra lives", {{"extraLives", 10}}, true},
        {"the challenge chain (and its boost level) moved on", challenge13(), false},
        {"a running total the games never made", {{"score_total", 5000}}, false},
        {"the results screen's own keys", {{"scene_viewed", 9}, {"objective_shown", true}}, true},
    };
    std::int64_t wall = kBotGameClock + 400;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto account = newAccount();
        const auto& played = twoGames(c.change, wall += 7);
        ASSERT_EQ(played.size(), 2u);
        ASSERT_EQ(addGame(account, played[0]).value("counts", false), true);
        const json answer = addGame(account, played[1]);
        EXPECT_EQ(answer.value("counts", !c.counts), c.counts) << answer;
        EXPECT_EQ(recordWith("case000" + std::to_string(++n), played[1]), c.counts ? "verified" : "unverified");
    }
}

TEST_P(ProgressTest, ASkippedGameAndTheBoostLevelItWouldHaveEarned) {
    const auto& games = botGamesInARow();
    const auto account = newAccount();
    ASSERT_EQ(addGame(account, games[0]).value("counts", false), true);
    // The second game never reaches the server: the third does not start where the first ended.
    const json third = addGame(account, games[2]);
    EXPECT_EQ(third.value("carried", true), false) << third;
    EXPECT_EQ(recordWith("skip0001", games[2]), "unverified");

    // The account follows the player on from there, but a boost level reached only through a
    // start it could not follow is not earned: a player who jumped to challenge 13 gets unverified
    // scores from the games after, though each starts exactly where the one before ended.
    const auto jumper = newAccount();
    const auto& jumped = twoGames(challenge13(), kBotGameClock + 500, 3);
    ASSERT_EQ(jumped.size(), 3u);
    ASSERT_EQ(addGame(jumper, jumped[0]).value("counts", false), true);
    ASSERT_EQ(addGame(jumper, jumped[1]).value("carried", true), false);
    const json answer = addGame(jumper, jumped[2]);
    EXPECT_EQ(answer.value("carried", false), true) << answer;
    EXPECT_EQ(answer.value("counts", true), false) << answer;
    EXPECT_EQ(recordWith("jump0001", jumped[2]), "unverified");
}

// The games of both modes are one player's progress: a colour-mode game after a standard one starts
// where that one left the player, and its score verifies in its own class.
TEST_P(ProgressTest, AColourModeGameFollowsOnFromAStandardOne) {
    const auto& played = twoGames({{"currentGameMode", "game-multi"}}, kBotGameClock + 800);
    ASSERT_EQ(played.size(), 2u);
    ASSERT_EQ(played[1].mode, "game-multi");
    const auto account = newAccount();
    EXPECT_EQ(addGame(account, played[0]).value("counts", false), true);
    EXPECT_EQ(addGame(account, played[1]).value("counts", false), true);
    const Reply r = call("POST", "/1/objects/ScoreMulti",
                         {{"username", "colr0001"},
                          {"score", played[1].score},
                          {"platform", "Android"},
                          {"recording", base64(encodeRecording(played[1]))}});
    EXPECT_EQ(r.body["result"].value("verification", ""), "verified") << r.raw;
}

// A record made before this server followed progress may bring its player's progress, once; anyone
// else starts where a new player does.
TEST_P(ProgressTest, AnOlderAccountAdoptsItsStartOnce) {
    // (The test server's clock is years behind the database's making, so its records are all older.)
    const std::string id = create("olde0001", 10);
    json advancedPlayer = newPlayer();
    advancedPlayer.update(challenge13());
    const Recording& first = botGamesFrom(advancedPlayer, kBotGameClock + 600)[0];
    const Recording& other = botGamesFrom(advancedPlayer, kBotGameClock + 610)[0];
    const json forged = {{"class", "Score"}, {"username", "olde0001"}, {"writeToken", "00"}};
    EXPECT_EQ(addGame(newAccount(forged), first).value("counts", true), false) << "a wrong token proves nothing";
    const auto older = newAccount({{"class", "Score"}, {"username", "olde0001"}, {"writeToken", tokens_[id]}});
    EXPECT_EQ(addGame(older, other).value("counts", false), true) << "its first game's start is taken";
}

// A database of the schema before progress: its records keep their marks, and progress starts.
TEST_P(ProgressTest, ADatabaseFromBeforeProgressKeepsItsRecords) {
    restart([](server::ServerConfig& c) { c.requireProgress = false; });
    const Reply made = call("POST", "/1/objects/Score",
                            {{"username", "prev0001"},
                             {"score", otherBotGame(11).score},
                             {"platform", "Android"},
                             {"recording", base64(encodeRecording(otherBotGame(11)))}});
    ASSERT_EQ(made.body["result"].value("verification", ""), "verified") << made.raw;
    const std::string id = made.body["result"].value("objectId", "");
    server_.reset();
    {
        auto db = config_.databaseUrl.empty() ? server::openSqlite(config_.dataDir + "/scores.sqlite")
                                              : server::openPostgres(config_.databaseUrl);
        for (const char* table : {"progress", "progress_games", "progress_since"})
            db->exec(std::string("DROP TABLE ") + table);
        db->exec("UPDATE schema_version SET version = 9");
    }
    restart([](server::ServerConfig& c) { c.requireProgress = true; });
    EXPECT_EQ(call("GET", "/1/objects/Score/" + id).body["result"].value("verification", ""), "verified");
    const auto& games = botGamesFrom(newPlayer(), kBotGameClock + 700);
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(addGame(newAccount(), games[0]).value("counts", false), true);
}

INSTANTIATE_TEST_SUITE_P(Backends, ProgressTest, ::testing::Values("sqlite", "postgres"),
                         [](const auto& test) { return test.param; });

// The rule between two games, on its own.
TEST(ProgressRules, WhatCarriesOverFromOneGameToTheNext) {
    const json end = {{"challenge_number", 5}, {"current_obj_type", "type1"},
                      {"current_obj_pos", 2},  {"score_total", 120},
                      {"extraLives", 0},       {"scene_viewed", 3}};
    auto with = [&](json change) {
        json s = end;
        for (auto& [k, v] : change.items()) s[k] = v;
        return s;
    };
    EXPECT_FALSE(server::carriedOver(end, with({{"scene_viewed", 4}, {"isMusicPlaying", false}})));
    EXPECT_FALSE(server::carriedOver(end, with({{"extraLives", 10}})));
    EXPECT_FALSE(server::carriedOver(end, with({{"score_total", 120.0}})));
    EXPECT_TRUE(server::carriedOver(end, with({{"extraLives", 9}})));
    EXPECT_TRUE(server::carriedOver(with({{"extraLives", 4}}), with({{"extraLives", 10}})));
    EXPECT_TRUE(server::carriedOver(end, with({{"challenge_number", 6}})));
    EXPECT_TRUE(server::carriedOver(end, with({{"score_total", 121}})));
    EXPECT_TRUE(server::carriedOver(nullptr, with({})));  // a new account starts at the first challenge
    EXPECT_FALSE(server::carriedOver(nullptr, server::freshProgress()));

    // Credit: a game that follows on but starts above the boost level its account's proven games reached.
    server::ProgressState jumped{with({{"challenge_number", 13}, {"current_obj_pos", 4}}), 5, 2, false};
    const auto v = server::judgeGame(jumped, jumped.profile, with({{"challenge_number", 14}, {"current_obj_pos", 4}}));
    EXPECT_TRUE(v.carried);
    EXPECT_FALSE(v.counts);
    EXPECT_EQ(v.next.provenChallenge, 6);
    // Adopted once: the first game's start is taken at its word.
    server::ProgressState adopted{nullptr, 1, 0, true};
    const auto a = server::judgeGame(adopted, jumped.profile, jumped.profile);
    EXPECT_TRUE(a.counts);
    EXPECT_EQ(a.next.provenChallenge, 13);
}

}  // namespace
}  // namespace quillow::test
