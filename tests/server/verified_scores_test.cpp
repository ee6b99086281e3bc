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

// The outcome an upload's answer tells, or its error.
std::string verificationOf(const Reply& r) {
    return r.body.is_object() && r.body.contains("result") ? r.body["result"].value("verification", "") : r.raw;
}

class VerifiedScoresTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(std::filesystem::exists(gameBinary())) << "build the quillow target first";
        ASSERT_GT(botGame().lengthFrames, 0u) << "the bot game did not end";
        restart([](server::ServerConfig& c) {
            c.rankAllRecords = false;
            c.clock = [] { return kServerClockForBotGames; };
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
    // (object id, recording) of every game kept.
    std::vector<server::SqlRow> storedGames() {
        return database()->query("SELECT object_id, recording FROM games ORDER BY seed", {});
    }
};

// What the game's position query counts: over a city with a verified score, an unverified one
// far above it, a game that replays to another score and one of another build, only the verified
// score is ahead of a new player, whatever the query asks; an operator may count every record.
TEST_P(VerifiedScoresTest, RanksCountVerifiedRecordsAlone) {
    const Recording& game = botGame();
    const std::int64_t score = game.score;
    Recording otherBuild = otherBotGame(0);
    otherBuild.build = "0123456789ab-Release";
    Recording claimsMore = otherBotGame(1);  // edited to claim more than the game scored
    claimsMore.score = 5000;

    const struct {
        const char* name;
        std::int64_t uploaded;
        std::string recording;     // empty: none sent
        const char* verification;  // nullptr: refused, nothing stored
        int errorCode;
    } cases[] = {
        {"the game as played", score, encodeRecording(game), "verified", 0},
        {"no recording", 999'999'999, "", "unverified", 0},
        {"a recording of a build this server does not have", otherBuild.score, encodeRecording(otherBuild),
         "unverified", 0},
        {"a game edited to claim 5000", 5000, encodeRecording(claimsMore), nullptr, 151},
        {"an upload claiming more than its recording", 5000, encodeRecording(otherBotGame(2)), nullptr, 151},
    };
    int n = 0;
    for (const auto& c : cases) {
        for (bool viaCreate : {true, false}) {
            const std::string name = "ver" + std::to_string(10000 + n++);
            json fields = {{"score", c.uploaded}};
            if (!c.recording.empty()) fields["recording"] = base64(c.recording);
            Reply r;
            std::string id;
            if (viaCreate) {
                // Only the update is kept of a game that verifies (a game counts once).
                if (c.verification && std::string(c.verification) == "verified") continue;
                fields.update({{"username", name}, {"platform", "Win"}, {"city", "Lyon"}});
                r = call("POST", "/1/objects/Score", fields);
                id = r.body.contains("result") ? r.body["result"].value("objectId", "") : "";
            } else {
                id = create(name, 0, "Lyon");
                r = update(id, fields);
            }
            const std::string how = std::string(c.name) + (viaCreate ? ", created" : ", updated");
            if (!c.verification) {
                EXPECT_EQ(r.body.value("errorCode", 0), c.errorCode) << how << ": " << r.raw;
                EXPECT_EQ(r.body.value("error", "").rfind("Recording refused: ", 0), 0u) << how << ": " << r.raw;
                if (!viaCreate) {
                    EXPECT_EQ(record(id)["score"], 0) << how << ": nothing stored";
                }
                continue;
            }
            ASSERT_TRUE(r.body.contains("result")) << how << ": " << r.raw;
            EXPECT_EQ(record(id)["score"], c.uploaded) << how;
            EXPECT_EQ(record(id)["verification"], c.verification) << how;
        }
    }
    EXPECT_TRUE(call("GET", "/1/objects/Score?where=%7B%22username%22%3A%22ver10006%22%7D").body["result"].empty())
        << "a refused create makes no record";

    // The game's query, and an older game's query without the verification condition.
    const json asked = {{"score", {{"$gt", 0}}}, {"city", "Lyon"}, {"verification", "verified"}};
    const json older = {{"score", {{"$gt", 0}}}, {"city", "Lyon"}};
    EXPECT_EQ(rank(asked), 1);
    EXPECT_EQ(rank(older), 1);
    EXPECT_EQ(rank({{"score", {{"$gt", score}}}}), 0) << "the unverified 999999999 is not ahead";
    // Lists by score show the verified record alone; a lookup by name finds any record.
    const json list = call("GET", "/1/objects/Score?where=%7B%22score%22%3A%7B%22%24gt%22%3A0%7D%7D").body["result"];
    ASSERT_EQ(list.size(), 1u) << list.dump();
    EXPECT_EQ(list[0]["score"], score);
    EXPECT_EQ(call("GET", "/1/objects/Score?where=%7B%22username%22%3A%22ver10002%22%7D").body["result"].size(), 1u);

    restart([](server::ServerConfig& c) { c.rankAllRecords = true; });
    EXPECT_EQ(rank(asked), 1);
    EXPECT_EQ(rank(older), countInDatabase("score > 0 AND city = 'Lyon'", {}));
    EXPECT_EQ(rank(older), 5);  // the verified, the unverified and the other build's, each made and updated
}

// A game counts once: the same recording under a second name is refused, before it costs a replay
// and with nothing stored; its own record may send it again (an answer lost on the way).
TEST_P(VerifiedScoresTest, AGameCountsForOneRecordOnly) {
    const Recording& game = botGame();
    const std::string recording = base64(encodeRecording(game));
    const std::string first = create("once0001", 0, "Lyon");
    Reply r = update(first, {{"score", game.score}, {"recording", recording}});
    ASSERT_EQ(verificationOf(r), "verified") << r.raw;
    EXPECT_EQ(update(first, {{"score", game.score}, {"recording", recording}}).body["result"].value("verification", ""),
              "verified");

    const std::string second = create("once0002", 0, "Paris");
    Reply again = update(second, {{"score", game.score}, {"recording", recording}});
    EXPECT_EQ(again.body.value("errorCode", 0), 152) << again.raw;
    EXPECT_EQ(record(second)["score"], 0);
    Reply created =
        call("POST", "/1/objects/Score", {{"username", "once0003"}, {"score", game.score}, {"recording", recording}});
    EXPECT_EQ(created.body.value("errorCode", 0), 152) << created.raw;
    EXPECT_EQ(rank({{"score", {{"$gt", 0}}}, {"verification", "verified"}}), 1);

    // The record's game is kept to be watched again, and stays with it after a better one.
    auto stored = storedGames();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0][0], first);
    EXPECT_EQ(stored[0][1], recording);
    const Recording& better = otherBotGame(3);
    ASSERT_EQ(update(first, {{"score", better.score}, {"recording", base64(encodeRecording(better))}})
                  .body["result"]
                  .value("verification", ""),
              "verified");
    stored = storedGames();
    ASSERT_EQ(stored.size(), 2u) << "the first game's digest stays";
    int withRecording = 0;
    for (auto& row : stored) withRecording += row[1].has_value();
    EXPECT_EQ(withRecording, 1);
    // The first game is still taken.
    EXPECT_EQ(update(second, {{"score", game.score}, {"recording", recording}}).body.value("errorCode", 0), 152);
}

// Checks that need no replay: a recording that cannot be an honest game of its upload is refused
// at once, with its reason, and nothing is stored.
TEST_P(VerifiedScoresTest, ImplausibleGamesAreRefusedBeforeAnyReplay) {
    const Recording& game = botGame();
    Recording neverStarted = game;
    neverStarted.inputs.clear();
    Recording tooLong = game;
    tooLong.lengthFrames = 60 * 60 * 50;  // fifty minutes for a few dozen points
    Recording future = game;
    future.seed = kServerClockForBotGames + 86'400;
    Recording beforeAccount = game;
    beforeAccount.seed = kServerClockForBotGames - 86'400;
    Recording otherMode = game;
    otherMode.mode = "game-multi";
    const struct {
        const char* name;
        std::string recording;
        int errorCode;
        const char* error;
    } cases[] = {
        {"no touch at all", encodeRecording(neverStarted), 150, "Invalid recording: the game never started"},
        {"far longer than its score needs", encodeRecording(tooLong), 150,
         "Invalid recording: far longer than a game of this score can last"},
        {"seeded a day ahead", encodeRecording(future), 150, "Invalid recording: played in the future"},
        {"seeded before its account", encodeRecording(beforeAccount), 150,
         "Invalid recording: played before its account was made"},
        {"a game of the other mode", encodeRecording(otherMode), 151, "Recording refused: a game of the other mode"},
        // Its start once overflowed the stack of the thread that read it: the server went down.
        {"a start nested 100,000 deep", withDeepProfile(encodeRecording(game), 100000), 150,
         "Invalid recording: unreadable recording (header nested too deeply)"},
    };
    // A verifier that answers nothing: a refusal here comes before any replay.
    restart([](server::ServerConfig& c) { c.verifierBinary = "/bin/false"; });
    const std::string id = create("cheap001", 0, "Lyon");
    for (const auto& c : cases) {
        Reply r = update(id, {{"score", game.score}, {"recording", base64(c.recording)}});
        EXPECT_EQ(r.body.value("errorCode", 0), c.errorCode) << c.name << ": " << r.raw;
        EXPECT_EQ(r.body.value("error", ""), c.error) << c.name;
        EXPECT_EQ(record(id)["score"], 0) << c.name;
    }
    // The genuine game goes on to the (broken) verifier: stored, but not verified.
    Reply r = update(id, {{"score", game.score}, {"recording", base64(encodeRecording(game))}});
    EXPECT_EQ(verificationOf(r), "unverified") << r.raw;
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
        for (const char* index : {"records_verified_score", "records_verified_city", "records_verified_country"})
            db->exec(std::string("DROP INDEX ") + index);
        db->exec("DROP TABLE games");
        db->exec("ALTER TABLE records DROP COLUMN replayed_score");
        db->exec("ALTER TABLE records DROP COLUMN verification");
        db->exec("UPDATE schema_version SET version = 3");
    }
    restart([](server::ServerConfig& c) { c.rankAllRecords = true; });
    EXPECT_EQ(record(lyon)["verification"], "unverified");
    EXPECT_EQ(rank({{"score", {{"$gt", 0}}}, {"city", "Lyon"}}), 2);
    EXPECT_EQ(rank({{"verification", "verified"}, {"city", "Lyon"}}), 0);
    EXPECT_EQ(database()->query("SELECT version FROM schema_version", {})[0][0],
              std::to_string(server::Storage::kSchemaVersion));

    Reply r = update(lyon, {{"score", botGame().score}, {"recording", base64(encodeRecording(botGame()))}});
    EXPECT_EQ(verificationOf(r), "verified") << r.raw;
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
        const char* verification;  // nullptr: refused
    } cases[] = {
        {"ScoreMulti", colour, "verified"},
        {"ScoreMulti", botGame(), nullptr},
        {"Score", colour, nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string id = create("mode" + std::to_string(1000 + n++), 0, "Lyon", c.cls);
        Reply r = update(id, {{"score", c.game.score}, {"recording", base64(encodeRecording(c.game))}}, c.cls);
        if (c.verification)
            EXPECT_EQ(verificationOf(r), c.verification) << c.cls << " " << c.game.mode << r.raw;
        else
            EXPECT_EQ(r.body.value("errorCode", 0), 151) << c.cls << " " << c.game.mode << r.raw;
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
            const int code = r.body.value("errorCode", 0);
            EXPECT_TRUE(code == 150 || code == 151) << i << ": " << r.raw;
            EXPECT_EQ(record(ids[i])["score"], 1) << i;
            ++refused;
        } else {
            const std::string outcome = verificationOf(r);
            EXPECT_TRUE(outcome == "verified" || outcome == "rejected" || outcome == "unverified") << r.raw;
            EXPECT_EQ(record(ids[i])["verification"], outcome) << i;
        }
    }
    EXPECT_GT(refused, 0) << "most mangled recordings are no recordings";
    EXPECT_EQ(rank({{"score", {{"$gt", -1}}}}), countInDatabase("verification = 'verified'", {})) << "still answering";
}

// One address has a few recordings in verification at a time (here two): uploads beyond are told
// to come back (429, Retry-After) with nothing stored, and are taken when they do. (Local clients
// are exempt, like the rate limit, unless it is asked for.)
TEST_P(RecordingRefusalTest, OneAddressHasAFewRecordingsInVerificationAtATime) {
    restart([](server::ServerConfig& c) {
        c.rateLimitLoopback = true;
        c.verifyPerAddress = 2;
    });
    const int uploads = 6;
    std::vector<std::string> ids;
    for (int i = 0; i < uploads; ++i) ids.push_back(create("few0000" + std::to_string(i), 1));
    auto change = [](int i) {
        const Recording& game = otherBotGame(10 + i);
        return json{{"score", game.score}, {"recording", base64(encodeRecording(game))}};
    };
    for (int i = 0; i < uploads; ++i) change(i);  // played before the uploads start
    std::vector<Reply> replies(ids.size());
    std::vector<std::thread> senders;
    for (int i = 0; i < uploads; ++i)
        senders.emplace_back(
            [&, i] { replies[static_cast<std::size_t>(i)] = update(ids[static_cast<std::size_t>(i)], change(i)); });
    for (auto& s : senders) s.join();
    int verified = 0, later = 0;
    for (int i = 0; i < uploads; ++i) {
        const Reply& r = replies[static_cast<std::size_t>(i)];
        const std::string& id = ids[static_cast<std::size_t>(i)];
        if (r.status == 429) {
            ++later;
            EXPECT_EQ(record(id)["score"], 1) << "nothing stored: " << r.raw;
            const Reply again = update(id, change(i));
            EXPECT_EQ(verificationOf(again), "verified") << again.raw;
        } else {
            verified += verificationOf(r) == "verified";
        }
    }
    EXPECT_GE(later, 1) << "the uploads overlapped";
    EXPECT_GE(verified, 2) << "two at a time from one address";
    EXPECT_EQ(verified + later, uploads);
    for (const auto& id : ids) EXPECT_EQ(record(id)["verification"], "verified");
}

// A full line of recordings answers 503 with Retry-After and stores nothing (a score stored
// unverified would stay so for good); the same upload sent again is verified.
TEST_P(RecordingRefusalTest, AFullLineAnswersBusyAndTheRetryIsVerified) {
    restart([](server::ServerConfig& c) {
        c.verifyWorkers = 1;
        c.verifyQueue = 0;  // one replaying, none waiting
    });
    const int uploads = 4;
    std::vector<std::string> ids;
    for (int i = 0; i < uploads; ++i) ids.push_back(create("full000" + std::to_string(i), 1));
    auto change = [](int i) {
        const Recording& game = otherBotGame(20 + i);
        return json{{"score", game.score}, {"recording", base64(encodeRecording(game))}};
    };
    for (int i = 0; i < uploads; ++i) change(i);
    std::vector<Reply> replies(ids.size());
    std::vector<std::thread> senders;
    for (int i = 0; i < uploads; ++i)
        senders.emplace_back(
            [&, i] { replies[static_cast<std::size_t>(i)] = update(ids[static_cast<std::size_t>(i)], change(i)); });
    for (auto& s : senders) s.join();
    int busy = 0;
    for (int i = 0; i < uploads; ++i) {
        const Reply& r = replies[static_cast<std::size_t>(i)];
        const std::string& id = ids[static_cast<std::size_t>(i)];
        if (r.status != 503) {
            EXPECT_EQ(verificationOf(r), "verified") << r.raw;
            continue;
        }
        ++busy;
        EXPECT_EQ(r.body.value("errorCode", 0), 503) << r.raw;
        EXPECT_FALSE(r.retryAfter.empty()) << r.raw;
        EXPECT_EQ(record(id)["score"], 1) << "nothing stored";
        EXPECT_EQ(record(id)["verification"], "unverified");
        const Reply again = update(id, change(i));
        EXPECT_EQ(verificationOf(again), "verified") << again.raw;
    }
    EXPECT_GE(busy, 1) << "the uploads overlapped";
    for (const auto& id : ids) EXPECT_EQ(record(id)["verification"], "verified");
}

INSTANTIATE_TEST_SUITE_P(Sqlite, RecordingRefusalTest, ::testing::Values("sqlite"));

}  // namespace
}  // namespace quillow::test
