// Scores uploaded with their game's recording: replayed by the game binary, the outcome stored
// with the record, and ranks counted over verified records alone. On SQLite and PostgreSQL.
#include <filesystem>
#include <random>
#include <thread>

#include "bot_game.h"
#include "server/sql.h"
#include "server/storage.h"
#include "server_harness.h"

namespace quillow::test {
namespace {

using nlohmann::json;

class VerifiedScoresTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(std::filesystem::exists(gameBinary())) << "build the quillow target first";
        ASSERT_GT(botGame().lengthFrames, 0u) << "the bot game did not end";
        restart([](server::ServerConfig& c) {
            c.verifierBinary = gameBinary();
            c.verifyWorkers = 4;
            // The sanitizers' build replays slowly; the limits have tests of their own.
            c.verifyTimeoutMs = 60'000;
            c.verifyCpuSeconds = 60;
            c.verifyDeadlineMs = 120'000;
        });
    }

    // The database itself, apart from the server.
    std::unique_ptr<server::SqlDb> database() {
        if (!config_.databaseUrl.empty()) return server::openPostgres(config_.databaseUrl, {true});
        return server::openSqlite(config_.dataDir + "/scores.sqlite", {true});
    }
    std::int64_t countInDatabase(const std::string& conditions, const std::vector<server::SqlValue>& params) {
        auto rows = database()->query("SELECT COUNT(*) FROM records WHERE class = 'Score' AND " + conditions, params);
        return rows.empty() || !rows[0][0] ? -1 : std::stoll(*rows[0][0]);
    }
    std::int64_t rank(json query) {
        Reply r = leaderboard({{"action", "getObjectCount"}, {"scoreDB", "Score"}, {"query", std::move(query)}});
        EXPECT_TRUE(r.body["result"].is_number_integer()) << r.raw;
        return r.body["result"].is_number_integer() ? r.body["result"].get<std::int64_t>() : -1;
    }
    json record(const std::string& id) { return call("GET", "/1/objects/Score/" + id).body["result"]; }
};

TEST_P(VerifiedScoresTest, UploadsAreVerifiedRejectedOrLeftUnverifiedAndRankedApart) {
    const Recording& game = botGame();
    const std::int64_t score = game.score;
    const std::string genuine = encodeRecording(game);
    Recording claimsMore = game;  // edited to claim more than the game scored
    claimsMore.score += 25;
    Recording otherBuild = game;
    otherBuild.build = "0123456789ab-Release";

    const struct {
        const char* name;
        const char* city;
        bool viaCreate;  // the account's first record, or the later best-score update
        std::int64_t uploaded;
        std::string recording;  // empty: none sent
        const char* verification;
    } cases[] = {
        {"the game as played, updated", "Lyon", false, score, genuine, "verified"},
        {"the game as played, created", "Lyon", true, score, genuine, "verified"},
        {"the same game again, another city", "Paris", false, score, genuine, "verified"},
        {"an upload claiming more than its recording", "Lyon", false, score + 40, genuine, "rejected"},
        {"a recording edited to claim more", "Lyon", false, claimsMore.score, encodeRecording(claimsMore), "rejected"},
        {"a recording of a build this server does not have", "Lyon", false, score, encodeRecording(otherBuild),
         "unverified"},
        {"no recording", "Lyon", false, score + 5, "", "unverified"},
    };
    std::vector<std::string> ids;
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "ver" + std::to_string(10000 + n++);
        json fields = {{"score", c.uploaded}};
        if (!c.recording.empty()) fields["recording"] = base64(c.recording);
        Reply r;
        std::string id;
        if (c.viaCreate) {
            fields.update({{"username", name}, {"platform", "Win"}, {"city", c.city}});
            r = call("POST", "/1/objects/Score", fields);
            id = r.body["result"].value("objectId", "");
            tokens_[id] = r.body["result"].value("writeToken", "");
        } else {
            id = create(name, 0, c.city);
            r = update(id, fields);
        }
        ASSERT_TRUE(r.body.contains("result")) << c.name << ": " << r.raw;
        if (!c.recording.empty()) {
            EXPECT_EQ(r.body["result"].value("verification", ""), c.verification) << c.name;
        }
        // The score is kept whatever its recording showed.
        const json stored = record(id);
        EXPECT_EQ(stored["score"], c.uploaded) << c.name;
        EXPECT_EQ(stored["verification"], c.verification) << c.name;
        ids.push_back(id);
    }
    create("ver99999", 3, "Lyon");  // never uploaded a best: unverified

    // Each rank over verified records equals a count of the stored records.
    const struct {
        json query;
        std::string conditions;
        std::vector<server::SqlValue> params;
    } ranks[] = {
        {{{"verification", "verified"}, {"score", {{"$gt", -1}}}}, "verification = 'verified'", {}},
        {{{"verification", "verified"}, {"score", {{"$gt", 0}}}, {"city", "Lyon"}},
         "verification = 'verified' AND score > 0 AND city = ?",
         {std::string("Lyon")}},
        {{{"verification", "verified"}, {"score", {{"$gte", score}}}, {"country", "FR"}},
         "verification = 'verified' AND score >= ? AND country = 'FR'",
         {score}},
        {{{"verification", "verified"}, {"score", {{"$gt", score}}}, {"city", "Lyon"}},
         "verification = 'verified' AND score > ? AND city = 'Lyon'",
         {score}},
        {{{"score", {{"$gt", 0}}}, {"city", "Lyon"}}, "score > 0 AND city = 'Lyon'", {}},
    };
    for (const auto& r : ranks) EXPECT_EQ(rank(r.query), countInDatabase(r.conditions, r.params)) << r.query.dump();
    EXPECT_EQ(rank({{"verification", "verified"}, {"city", "Lyon"}}), 2);

    // A new best without a recording is no longer the verified one: it leaves the verified ranks.
    ASSERT_FALSE(update(ids[0], {{"score", score + 1}}).body.contains("error"));
    EXPECT_EQ(record(ids[0])["verification"], "unverified");
    EXPECT_EQ(rank({{"verification", "verified"}, {"city", "Lyon"}}), 1);
    // A change of city alone keeps what the score's recording showed, in the new city's ranks.
    ASSERT_FALSE(update(ids[1], {{"city", "Brest"}}).body.contains("error"));
    EXPECT_EQ(record(ids[1])["verification"], "verified");
    EXPECT_EQ(rank({{"verification", "verified"}, {"city", "Brest"}}), 1);
    EXPECT_EQ(rank({{"verification", "verified"}}), countInDatabase("verification = 'verified'", {}));

    // Only the verified view is kept in memory; other verification queries are not served by a scan.
    Reply refused = leaderboard({{"action", "getObjectCount"},
                                 {"scoreDB", "Score"},
                                 {"query", {{"verification", "rejected"}, {"score", {{"$gt", 0}}}}}});
    EXPECT_EQ(refused.body.value("errorCode", 0), 102) << refused.raw;

    // The verified ranks are rebuilt from the database at start.
    const std::int64_t before = rank({{"verification", "verified"}, {"score", {{"$gt", 0}}}});
    restart([](server::ServerConfig&) {});
    EXPECT_EQ(rank({{"verification", "verified"}, {"score", {{"$gt", 0}}}}), before);
}

// A database made before records kept their verification takes the new columns at start: its
// records are unverified, and verified uploads work on it at once.
TEST_P(VerifiedScoresTest, AnEarlierDatabaseIsMigrated) {
    const std::string lyon = create("old00001", 40, "Lyon");
    create("old00002", 70, "Lyon");
    server_.reset();
    {
        auto db = config_.databaseUrl.empty() ? server::openSqlite(config_.dataDir + "/scores.sqlite")
                                              : server::openPostgres(config_.databaseUrl);
        db->exec("ALTER TABLE records DROP COLUMN replayed_score");
        db->exec("ALTER TABLE records DROP COLUMN verification");
        db->exec("UPDATE schema_version SET version = 3");
    }
    restart([](server::ServerConfig&) {});
    EXPECT_EQ(record(lyon)["verification"], "unverified");
    EXPECT_EQ(rank({{"score", {{"$gt", 0}}}, {"city", "Lyon"}}), 2);
    EXPECT_EQ(rank({{"verification", "verified"}, {"city", "Lyon"}}), 0);
    EXPECT_EQ(database()->query("SELECT version FROM schema_version", {})[0][0],
              std::to_string(server::Storage::kSchemaVersion));

    Reply r = update(lyon, {{"score", botGame().score}, {"recording", base64(encodeRecording(botGame()))}});
    EXPECT_EQ(r.body["result"].value("verification", ""), "verified") << r.raw;
    EXPECT_EQ(rank({{"verification", "verified"}, {"city", "Lyon"}}), 1);
}

// Each class takes the games of its own mode: a colour-mode game verifies as a ScoreMulti score.
TEST_P(VerifiedScoresTest, EachClassChecksTheGamesOfItsMode) {
    const Recording& colour = colourModeBotGame();
    ASSERT_EQ(colour.mode, "game-multi");
    ASSERT_GT(colour.lengthFrames, 0u) << "the colour-mode bot game did not end";
    const struct {
        const char* cls;
        const Recording& game;
        const char* verification;
    } cases[] = {
        {"ScoreMulti", colour, "verified"},
        {"ScoreMulti", botGame(), "rejected"},
        {"Score", colour, "rejected"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string id = create("mode" + std::to_string(1000 + n++), 0, "Lyon", c.cls);
        Reply r = update(id, {{"score", c.game.score}, {"recording", base64(encodeRecording(c.game))}}, c.cls);
        EXPECT_EQ(r.body["result"].value("verification", ""), c.verification) << c.cls << " " << c.game.mode << r.raw;
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, VerifiedScoresTest, ::testing::Values("sqlite", "postgres"),
                         [](const auto& test) { return test.param; });

// What is refused is refused clearly, with nothing stored; the other unknown fields stay refused.
class RecordingRefusalTest : public VerifiedScoresTest {};

TEST_P(RecordingRefusalTest, RecordingsThatAreNoneAreRefusedAndChangeNothing) {
    restart([](server::ServerConfig& c) { c.maxRecording = 64 * 1024; });
    const std::string id = create("ref00001", 50, "Lyon");
    const std::string genuine = encodeRecording(botGame());
    const struct {
        const char* name;
        json fields;
        int status;
        int errorCode;
        const char* error;  // the start of the text
    } cases[] = {
        {"not a text", {{"score", 60}, {"recording", 12}}, 200, 150, "Invalid field: recording"},
        {"empty", {{"score", 60}, {"recording", ""}}, 200, 150, "Invalid field: recording"},
        {"not Base64", {{"score", 60}, {"recording", "QRPL not base64!"}}, 200, 150, "Invalid field: recording"},
        {"Base64 with its padding cut",
         {{"score", 60}, {"recording", base64("QRPL?").substr(0, 7)}},
         200,
         150,
         "Invalid field: recording"},
        {"bytes that are no recording",
         {{"score", 60}, {"recording", base64("QRPL\x01 then nothing sensible")}},
         200,
         150,
         "Invalid recording: unreadable recording"},
        {"half a recording",
         {{"score", 60}, {"recording", base64(genuine.substr(0, genuine.size() / 2))}},
         200,
         150,
         "Invalid recording: unreadable recording"},
        {"over the recording cap",
         {{"score", 60}, {"recording", base64(std::string(70 * 1024, 'Q'))}},
         200,
         150,
         "Recording too large"},
        {"over the upload's body cap",
         {{"score", 60}, {"recording", std::string(200 * 1024, 'Q')}},
         413,
         413,
         "Request body too large"},
        {"a recording without the score it proves", {{"recording", base64(genuine)}}, 200, 105, "Missing field: score"},
        {"another unknown field beside it",
         {{"score", 60}, {"recording", base64(genuine)}, {"replay", "x"}},
         200,
         105,
         "Unknown field"},
    };
    for (const auto& c : cases) {
        Reply r = update(id, c.fields);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.raw;
        EXPECT_EQ(r.body.value("errorCode", 0), c.errorCode) << c.name << ": " << r.raw;
        EXPECT_EQ(r.body.value("error", "").rfind(c.error, 0), 0u) << c.name << ": " << r.raw;
        const json stored = record(id);
        EXPECT_EQ(stored["score"], 50) << c.name;
        EXPECT_EQ(stored["verification"], "unverified") << c.name;
    }
    // A create with a bad recording makes no record.
    Reply created = call("POST", "/1/objects/Score",
                         {{"username", "ref00002"}, {"score", 9}, {"recording", base64("no recording")}});
    EXPECT_EQ(created.body.value("errorCode", 0), 150) << created.raw;
    EXPECT_TRUE(call("GET", "/1/objects/Score?where=%7B%22username%22%3A%22ref00002%22%7D").body["result"].empty());
    // Someone else's record is not replayed for: the token is checked first.
    Reply stranger = call("PUT", "/1/objects/Score/" + id,
                          {{"score", botGame().score}, {"recording", base64(genuine)}, {"writeToken", "0123abcd"}});
    EXPECT_EQ(stranger.body.value("errorCode", 0), 209) << stranger.raw;
    EXPECT_EQ(record(id)["score"], 50);
}

// Recordings mangled at random reach the replaying binary: each upload gets one clear answer
// (refused, or stored with an outcome), none crashes or stalls the server.
TEST_P(RecordingRefusalTest, MangledRecordingsGetOneClearAnswerEach) {
    const std::string genuine = encodeRecording(botGame());
    std::mt19937 random(17);
    std::vector<std::string> mangled;
    for (int i = 0; i < 24; ++i) {
        std::string bytes = genuine;
        switch (i % 4) {
            case 0:  // a few bytes changed
                for (int k = 0; k < 1 + i % 5; ++k) bytes[random() % bytes.size()] = static_cast<char>(random());
                break;
            case 1:  // cut short
                bytes.resize(random() % bytes.size());
                if (bytes.empty()) bytes = "Q";
                break;
            case 2:  // bytes added in the middle
                bytes.insert(random() % bytes.size(), std::string(1 + random() % 64, static_cast<char>(random())));
                break;
            default:  // noise after a plausible start
                bytes = genuine.substr(0, 8);
                for (int k = 0; k < 400; ++k) bytes += static_cast<char>(random());
        }
        mangled.push_back(bytes);
    }
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < mangled.size(); ++i) ids.push_back(create("mng" + std::to_string(10000 + i), 1));
    std::vector<Reply> replies(mangled.size());
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t)
        senders.emplace_back([&, t] {
            for (auto i = static_cast<std::size_t>(t); i < mangled.size(); i += 4)
                replies[i] = call("PUT", "/1/objects/Score/" + ids[i],
                                  {{"score", botGame().score},
                                   {"recording", base64(mangled[i])},
                                   {"writeToken", tokens_.at(ids[i])}});
        });
    for (auto& s : senders) s.join();
    int refused = 0;
    for (std::size_t i = 0; i < replies.size(); ++i) {
        const Reply& r = replies[i];
        ASSERT_EQ(r.status, 200) << i << ": " << r.raw;
        if (r.body.contains("error")) {
            EXPECT_EQ(r.body.value("errorCode", 0), 150) << i << ": " << r.raw;
            EXPECT_EQ(record(ids[i])["score"], 1) << i;
            ++refused;
        } else {
            const std::string outcome = r.body["result"].value("verification", "");
            EXPECT_TRUE(outcome == "verified" || outcome == "rejected" || outcome == "unverified") << r.raw;
            EXPECT_EQ(record(ids[i])["verification"], outcome) << i;
        }
    }
    EXPECT_GT(refused, 0) << "most mangled recordings are no recordings";
    EXPECT_EQ(rank({{"score", {{"$gt", -1}}}}), static_cast<std::int64_t>(ids.size())) << "still answering";
}

// One address has one recording in verification at a time: uploads meanwhile are told to come
// back (429, Retry-After) with nothing stored, and are taken when they do. (Local clients are
// exempt, like the rate limit, unless it is asked for.)
TEST_P(RecordingRefusalTest, OneAddressHasOneRecordingInVerificationAtATime) {
    restart([](server::ServerConfig& c) { c.rateLimitLoopback = true; });
    const std::string genuine = base64(encodeRecording(botGame()));
    const json change = {{"score", botGame().score}, {"recording", genuine}};
    std::vector<std::string> ids;
    for (int i = 0; i < 4; ++i) ids.push_back(create("one0000" + std::to_string(i), 1));
    std::vector<Reply> replies(ids.size());
    std::vector<std::thread> senders;
    for (std::size_t i = 0; i < ids.size(); ++i) senders.emplace_back([&, i] { replies[i] = update(ids[i], change); });
    for (auto& s : senders) s.join();
    int verified = 0, later = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const Reply& r = replies[i];
        if (r.status == 429) {
            ++later;
            EXPECT_EQ(record(ids[i])["score"], 1) << "nothing stored: " << r.raw;
            const Reply again = update(ids[i], change);
            EXPECT_EQ(again.body["result"].value("verification", ""), "verified") << again.raw;
        } else {
            verified += r.body["result"].value("verification", "") == "verified";
        }
    }
    EXPECT_GE(later, 1) << "the uploads overlapped";
    EXPECT_EQ(verified + later, 4);
    for (const auto& id : ids) EXPECT_EQ(record(id)["verification"], "verified");
}

INSTANTIATE_TEST_SUITE_P(Sqlite, RecordingRefusalTest, ::testing::Values("sqlite"));

}  // namespace
}  // namespace quillow::test
