// What the game relies on from the server, run against SQLite and against PostgreSQL.
#include <sqlite3.h>

#include <atomic>
#include <future>
#include <thread>

#include "server/storage.h"
#include "server_harness.h"

namespace quillow::test {
namespace {

using nlohmann::json;

// Sends HTTP requests to a server and checks replies, counts and refusals, running each
// BackendTest case once on SQLite and once on PostgreSQL. Those cases go through the fixture's
// request helpers; one of them also opens the storage directly to look at what was written. The
// StorageUpgrade and StorageWal tests need no server: they work on SQLite files in temporary
// directories through the storage interface. Many refusals arrive with status 200 and an error
// text in the body, so checking the status alone is not enough.
class BackendTest : public ServerTest {};

TEST_P(BackendTest, RecordLifecycleCreateFindGetUpdate) {
    std::string id = create("abcd1234", 120, "Sao Paulo");
    ASSERT_FALSE(id.empty());

    // The where parameter is percent-encoded JSON, here {"username":"abcd1234"}. The huge limit
    // must not make the request fail.
    Reply found = call("GET", "/1/objects/Score?where=%7B%22username%22%3A%22abcd1234%22%7D&limit=1000000");
    ASSERT_EQ(found.status, 200) << found.raw;
    ASSERT_EQ(found.body["result"].size(), 1u);
    EXPECT_EQ(found.body["result"][0]["objectId"], id);

    Reply got = call("GET", "/1/objects/Score/" + id);
    ASSERT_EQ(got.status, 200) << got.raw;
    const json& record = got.body["result"];
    EXPECT_EQ(record["username"], "abcd1234");
    EXPECT_EQ(record["score"], 120);
    EXPECT_EQ(record["platform"], "Android");
    EXPECT_EQ(record["city"], "Sao Paulo");
    EXPECT_EQ(record["country"], "FR") << "a loopback client takes the configured default country";

    // Only the score is sent, and the new value is read back through a separate GET.
    Reply updated = update(id, {{"score", 300}});
    EXPECT_EQ(updated.status, 200);
    EXPECT_FALSE(updated.body.contains("error")) << updated.raw;
    EXPECT_EQ(call("GET", "/1/objects/Score/" + id).body["result"]["score"], 300);
    EXPECT_EQ(call("GET", "/1/objects/Score/nosuch0001").body["error"], "Object not found");
    // The token is wrong as well, but the missing record decides the error.
    EXPECT_EQ(call("PUT", "/1/objects/Score/nosuch0001", {{"score", 1}, {"writeToken", "abc"}}).body["error"],
              "Object not found");
}

// Ids grow with time, across a restart within the same second too (each start of a server has a
// number of its own in them), and an id made before the restart still finds its record.
TEST_P(BackendTest, ObjectIdsGrowAcrossARestart) {
    std::string before = create("early001", 5), second = create("early002", 6);
    restart([](server::ServerConfig&) {});
    std::string after = create("later001", 7);
    EXPECT_LT(before, second);
    EXPECT_LT(second, after);
    EXPECT_EQ(after.size(), 10u);
    EXPECT_EQ(call("GET", "/1/objects/Score/" + before).body["result"]["username"], "early001");
    EXPECT_EQ(call("GET", "/1/objects/Score/" + after).body["result"]["username"], "later001");
}

TEST_P(BackendTest, UserNamesAreUniquePerClass) {
    create("zz99aa00", 10);
    // The platform and score differ from the first record, so the name alone causes the refusal.
    Reply again = call("POST", "/1/objects/Score", {{"username", "zz99aa00"}, {"score", 5}, {"platform", "Win"}});
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body["error"], "Username taken");
    // The other mode's class is a separate namespace.
    EXPECT_FALSE(create("zz99aa00", 10, "", "ScoreMulti").empty());
    // Lists the Score class only, so the ScoreMulti record just created does not add to the size.
    json all = call("GET", "/1/objects/Score").body["result"];
    EXPECT_EQ(all.size(), 1u) << "the refused record must not have been stored";
}

// Wraps conditions in the request the leaderboard endpoint counts with; cls travels as scoreDB and
// selects the class.
json countQuery(const json& query, const std::string& cls = "Score") {
    return {{"action", "getObjectCount"}, {"scoreDB", cls}, {"query", query}};
}

TEST_P(BackendTest, RankCountsOnlyHigherScoresInThePlace) {
    // Three higher and two equal in Lyon: the player is "#4".
    const std::string names[] = {"lyon0001", "lyon0002", "lyon0003", "lyon0004", "lyon0005", "me000000"};
    const int scores[] = {900, 800, 700, 500, 500, 500};
    std::vector<std::string> ids;
    // ids keeps the order of names, so ids[0], ids[1] and ids[3] below are the 900, the 800 and
    // the first 500.
    for (int i = 0; i < 6; ++i) ids.push_back(create(names[i], scores[i], "Lyon"));
    // Higher than every Lyon score, so a count that ignored the city would come out too large.
    create("paris001", 5000, "Paris");
    // Has no city but takes the default country, so it counts for FR and for the whole class and
    // never for Lyon.
    create("nocity01", 600);  // country only

    // The expected counts follow from the eight records. Below 800 in Lyon are 700 and three times
    // 500, so 4. Strictly between 500 and 900 are 800 and 700, so 2. Above 500 in FR are 900, 800,
    // 700, 5000 and 600, so 5.
    struct Case {
        json query;
        std::int64_t expected;
    } cases[] = {
        {{{"score", {{"$gt", 500}}}, {"city", "Lyon"}}, 3},
        {{{"score", {{"$gte", 500}}}, {"city", "Lyon"}}, 6},
        {{{"score", {{"$lt", 800}}}, {"city", "Lyon"}}, 4},
        {{{"score", 500}, {"city", "Lyon"}}, 3},
        {{{"score", {{"$gt", 500}, {"$lt", 900}}}, {"city", "Lyon"}}, 2},
        {{{"score", {{"$gt", 500}}}, {"country", "FR"}}, 5},
        {{{"score", {{"$gt", 500}}}}, 5},
        {{{"score", {{"$gt", 9000}}}, {"city", "Lyon"}}, 0},
        {{{"city", "Nowhere"}}, 0},
        {{{"username", "me000000"}}, 1},
        {{{"username", "me000000"}, {"city", "Lyon"}, {"score", {{"$gt", 100}}}}, 1},
    };
    for (auto& c : cases) {
        Reply r = leaderboard(countQuery(c.query));
        EXPECT_EQ(r.body["result"], c.expected) << c.query.dump() << " -> " << r.raw;
    }

    // Tallies follow updates in the same transaction as the record.
    update(ids[0], {{"score", 100}});
    // After the three updates Lyon holds 100, 100, 700, 500 and 500: one score above 500 and three
    // of at least 500. A tally that gained the new value without losing the old one would give
    // more.
    update(ids[1], {{"score", 100}});
    update(ids[3], {{"city", "Paris"}});
    const json lyonAbove500 = countQuery({{"score", {{"$gt", 500}}}, {"city", "Lyon"}});
    EXPECT_EQ(leaderboard(lyonAbove500).body["result"], 1);
    EXPECT_EQ(leaderboard(countQuery({{"score", {{"$gte", 500}}}, {"city", "Lyon"}})).body["result"], 3);
    // The other class has no records in this test, so a count that mixed the classes would not be
    // 0.
    EXPECT_EQ(leaderboard(countQuery({{"score", {{"$gt", 500}}}}, "ScoreMulti")).body["result"], 0);

    // Without a record the count covers the whole standard class.
    EXPECT_EQ(leaderboard({{"action", "getObjectCount"}}).body["result"], 8);

    // Ranks live in memory; a restart rebuilds them from the stored tallies.
    restart([](server::ServerConfig&) {});
    EXPECT_EQ(leaderboard(lyonAbove500).body["result"], 1);
    // The lowest score is now 100 and all eight records are in FR, including the one that moved to
    // Paris, so the rebuilt country count must be 8.
    EXPECT_EQ(leaderboard(countQuery({{"score", {{"$gte", 100}}}, {"country", "FR"}})).body["result"], 8);
}

TEST_P(BackendTest, HostileInputIsRefusedAndChangesNothing) {
    // This is the only valid record. The last cases aim at its id, and the checks after the loop
    // show that it kept its score.
    std::string id = create("safe0001", 42);
    // Each case states the exact status and error text. Unreadable or badly shaped JSON gives 400,
    // an unknown class 404, a delete 405 and an oversized body 413; a well-formed request with
    // unacceptable content gives 200 and an error.
    struct Case {
        const char* what;
        std::string method, target, body;
        int status;
        const char* error;
    } cases[] = {
        {"malformed JSON", "POST", "/1/objects/Score", "{\"username\": \"abc", 400, "Invalid JSON"},
        {"JSON that is not a record", "POST", "/1/objects/Score", "[1,2]", 400, "JSON body must be an object"},
        {"deep JSON", "POST", "/1/code/leaderboard", std::string(500, '[') + std::string(500, ']'), 400,
         "JSON nested too deeply"},
        {"score as text", "POST", "/1/objects/Score", R"({"username":"abcd0001","score":"100","platform":"Win"})", 200,
         "Invalid field: score"},
        {"fractional score", "POST", "/1/objects/Score", R"({"username":"abcd0001","score":1.5})", 200,
         "Invalid field: score"},
        {"negative score", "POST", "/1/objects/Score", R"({"username":"abcd0001","score":-1})", 200,
         "Invalid field: score"},
        {"score beyond the bound", "POST", "/1/objects/Score", R"({"username":"abcd0001","score":99999999999999})", 200,
         "Invalid field: score"},
        {"bad user name", "POST", "/1/objects/Score", R"({"username":"ABCD'--1","score":1})", 200,
         "Invalid field: username"},
        {"server-made field", "POST", "/1/objects/Score", R"({"username":"abcd0001","score":1,"country":"XX"})", 200,
         "Unknown field"},
        {"city with a control character", "POST", "/1/objects/Score",
         "{\"username\":\"abcd0001\",\"score\":1,\"city\":\"a\\u0000b\"}", 200, "Invalid field: city"},
        {"unknown operator", "POST", "/1/code/leaderboard",
         R"({"action":"getObjectCount","query":{"score":{"$ne":1}}})", 200, "Invalid query: unknown operator"},
        {"text compared", "POST", "/1/code/leaderboard", R"({"action":"getObjectCount","query":{"city":{"$gt":"A"}}})",
         200, "Invalid query: comparisons apply to score only"},
        {"injected field name", "POST", "/1/code/leaderboard",
         R"({"action":"getObjectCount","query":{"score) OR (1=1":1}})", 200, "Invalid query: unknown field"},
        {"number where text goes", "GET", "/1/objects/Score?where=%7B%22username%22%3A5%7D", "", 200,
         "Invalid query: username must be a text"},
        {"other class", "POST", "/1/objects/users", R"({"username":"abcd0001","score":1})", 404, "Class not found"},
        {"other table through scoreDB", "POST", "/1/code/leaderboard",
         R"({"action":"getObjectCount","scoreDB":"users"})", 200, "Invalid field: scoreDB"},
        {"unknown action", "POST", "/1/code/leaderboard", R"({"action":"dropTables"})", 200, "Unknown action"},
        {"unknown query parameter", "GET", "/1/objects/Score?order=score", "", 200,
         "Invalid query: unknown or repeated parameter"},
        {"oversized body", "POST", "/1/code/leaderboard", std::string(64 * 1024, ' '), 413, "Request body too large"},
        // An upload may carry a recording, up to its own cap.
        {"oversized upload", "POST", "/1/objects/Score", std::string(512 * 1024, ' '), 413, "Request body too large"},
        {"NUL inside the JSON text", "POST", "/1/objects/Score",
         std::string(R"({"username":"abcd0002","score":1})") + '\0' + "garbage", 400, "Invalid JSON"},
        {"count by an unindexed field", "POST", "/1/code/leaderboard",
         R"({"action":"getObjectCount","query":{"platform":"Android"}})", 200,
         "Invalid query: no index serves these conditions"},
        {"count in two places at once", "POST", "/1/code/leaderboard",
         R"({"action":"getObjectCount","query":{"city":"Lyon","country":"FR"}})", 200,
         "Invalid query: no index serves these conditions"},
        {"find by city", "GET", "/1/objects/Score?where=%7B%22city%22%3A%22Lyon%22%7D", "", 200,
         "Invalid query: no index serves these conditions"},
        {"delete", "DELETE", "/1/objects/Score/" + id, "", 405, "Records cannot be deleted"},
        {"update without the write token", "PUT", "/1/objects/Score/" + id, R"({"score":999})", 200,
         "Only the record's creator may change it"},
        {"update with another token", "PUT", "/1/objects/Score/" + id,
         R"({"score":999,"writeToken":"0123456789abcdef0123456789abcdef0123456789abcdef"})", 200,
         "Only the record's creator may change it"},
    };
    for (auto& c : cases) {
        Reply r = callRaw(c.method, c.target, c.body, authHeaders());
        // These are expectations, not assertions, so one wrong reply does not hide the cases after
        // it; the case's description is printed with it.
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.raw;
        EXPECT_EQ(r.body.value("error", ""), c.error) << c.what;
        EXPECT_TRUE(r.body.contains("errorCode")) << c.what;
    }

    // An injection attempt inside a value is only ever a value: it matches nothing and drops nothing.
    Reply injected =
        call("GET", "/1/objects/Score?where=" + std::string("%7B%22username%22%3A%22x%27%20OR%20%271%27%3D%271%22%7D"));
    EXPECT_EQ(injected.status, 200) << injected.raw;
    // An empty array, not an error: the quotes are legal inside a text value and simply match no
    // user name.
    EXPECT_EQ(injected.body["result"], json::array());
    Reply still = call("GET", "/1/objects/Score/" + id);
    EXPECT_EQ(still.body["result"]["score"], 42) << "the stored record survives every refusal";
    // Several refused creates used otherwise valid names, so a size of 1 shows that none of them
    // left a record behind.
    EXPECT_EQ(call("GET", "/1/objects/Score").body["result"].size(), 1u);

    // Limits past the cap are capped, however large.
    for (const char* limit : {"9223372036854775808", "18446744073709551616", "1000000"}) {
        Reply r = call("GET", std::string("/1/objects/Score?limit=") + limit);
        EXPECT_EQ(r.body["result"].size(), 1u) << limit << ": " << r.raw;
    }
    // The same overflow, sent as a JSON number. No leaderboard score has been added in this test,
    // so the right answer is an empty list.
    EXPECT_EQ(leaderboard({{"action", "getScores"}, {"limit", 9223372036854775808ull}}).body["result"], json::array());
}

TEST_P(BackendTest, LeaderboardUsersAndScores) {
    Reply added = leaderboard({{"action", "addUser"}, {"username", "player01"}, {"password", "s3cret pass"}});
    ASSERT_EQ(added.status, 200) << added.raw;
    std::string userId = added.body["result"]["objectId"];
    EXPECT_EQ(leaderboard({{"action", "addUser"}, {"username", "player01"}, {"password", "x"}}).body["error"],
              "Username taken");

    Reply login = leaderboard({{"action", "getUser"}, {"username", "player01"}, {"password", "s3cret pass"}});
    EXPECT_EQ(login.body["result"]["objectId"], userId) << login.raw;
    EXPECT_FALSE(login.body["result"].contains("password"));
    for (auto [name, password] : {std::pair{"player01", "s3cret pasS"}, std::pair{"nobody00", "s3cret pass"}})
        EXPECT_EQ(leaderboard({{"action", "getUser"}, {"username", name}, {"password", password}}).body["error"],
                  "Invalid username or password");

    // A score for a user needs that user's password or the session token its login issued.
    const std::string session = login.body["result"].value("sessionToken", "");
    ASSERT_FALSE(session.empty()) << login.raw;
    auto addScore = [&](int score, std::vector<Header> extra, json fields = json::object()) {
        json body = {{"action", "addScore"}, {"objectId", userId}, {"score", score}, {"platform", "ios"}};
        body.update(fields);
        auto headers = authHeaders();
        headers.insert(headers.end(), extra.begin(), extra.end());
        return callRaw("POST", "/1/code/leaderboard", body.dump(), headers);
    };
    EXPECT_FALSE(addScore(30, {{"X-Halvern-Session-Token", session}}).body.contains("error"));
    EXPECT_FALSE(addScore(70, {}, {{"password", "s3cret pass"}}).body.contains("error"));
    EXPECT_FALSE(addScore(50, {{"X-Halvern-Session-Token", session}}).body.contains("error"));
    Reply other = leaderboard({{"action", "addUser"}, {"username", "player02"}, {"password", "other"}});
    std::string otherSession = leaderboard({{"action", "getUser"}, {"username", "player02"}, {"password", "other"}})
                                   .body["result"]
                                   .value("sessionToken", "");
    for (auto& refused : {addScore(999, {}), addScore(999, {}, {{"password", "wrong"}}),
                          addScore(999, {{"X-Halvern-Session-Token", otherSession}}),
                          addScore(999, {{"X-Halvern-Session-Token", session + "0"}})})
        EXPECT_EQ(refused.body["error"], "Invalid username or password") << refused.raw;

    Reply scores =
        leaderboard({{"action", "getScores"}, {"limit", 2}, {"limit_fields", {{"userId", 0}, {"objectId", 0}}}});
    ASSERT_EQ(scores.body["result"].size(), 2u) << scores.raw;
    EXPECT_EQ(scores.body["result"][0]["score"], 70);
    EXPECT_EQ(scores.body["result"][1]["score"], 50);
    EXPECT_EQ(scores.body["result"][0]["username"], "player01");
    EXPECT_FALSE(scores.body["result"][0].contains("userId"));
    EXPECT_FALSE(scores.body["result"][0].contains("objectId"));
    Reply less = leaderboard({{"action", "getScores"}, {"query", {{"score", {{"$lt", 50}}}}}});
    ASSERT_EQ(less.body["result"].size(), 1u);
    EXPECT_EQ(less.body["result"][0]["score"], 30);
    // Entries are found by their user, but a list does not say whose they are.
    Reply mine = leaderboard({{"action", "getScores"}, {"query", {{"userId", userId}}}});
    EXPECT_EQ(mine.body["result"].size(), 3u) << mine.raw;
    for (auto& entry : mine.body["result"]) EXPECT_FALSE(entry.contains("userId")) << mine.raw;

    // The password is kept only as a salted slow hash.
    std::string url = config_.databaseUrl;
    server_.reset();  // one writer at a time
    auto storage = server::openStorage(url, config_.dataDir + "/scores.sqlite");
    auto user = storage->findUser("player01");
    ASSERT_TRUE(user);
    EXPECT_EQ(user->passwordHash.rfind("$argon2id$", 0), 0u) << user->passwordHash;
    EXPECT_EQ(user->passwordHash.find("s3cret"), std::string::npos);
    EXPECT_EQ(storage->schemaVersion(), server::Storage::kSchemaVersion);
}

// Many writers at once: each is acknowledged after its group's commit, names stay unique, and every
// rank answered from memory equals what the stored records say.
TEST_P(BackendTest, ConcurrentWritesAreGroupedAndRanksMatchTheRecords) {
    // This makes 200 attempts. In each thread i = 0, 5, 10, 15 and 20 use the names shared10 to
    // shared14, which all eight threads try; the other 20 names are the thread's own.
    constexpr int kThreads = 8, kEach = 25;
    const char* cities[] = {"Lyon", "Paris", "Brest"};
    std::vector<std::thread> threads;
    // Counted from eight threads at once, hence atomic.
    std::atomic<int> created{0}, taken{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Every thread also tries a name the others try, so some creates clash inside one group.
                std::string name = i % 5 == 0 ? "shared" + std::to_string(10 + i / 5)
                                              : "w" + std::to_string(t) + "xx" + std::to_string(1000 + i);
                // Scores fall between 0 and 49 and repeat across threads, so many records share a
                // score within a city and the counts must add them up.
                json body = {{"username", name}, {"score", (t * 37 + i * 11) % 50}, {"city", cities[(t + i) % 3]}};
                Reply r = call("POST", "/1/objects/Score", body);
                if (r.body.contains("result")) {
                    ++created;
                    // Update right away with the token: the record must be committed already.
                    json change = {{"score", (t + i) % 50}, {"writeToken", r.body["result"]["writeToken"]}};
                    Reply u = call("PUT", "/1/objects/Score/" + r.body["result"].value("objectId", ""), change);
                    EXPECT_FALSE(u.body.contains("error")) << u.raw;
                } else if (r.body.value("error", "") == "Username taken") {
                    // A clash is an expected outcome, but only with this exact error; any other
                    // refusal fails the test.
                    ++taken;
                } else {
                    ADD_FAILURE() << r.raw;
                }
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(created + taken, kThreads * kEach);
    // 8 * 20 names of their own plus 5 shared ones make 165 created records, which leaves 35
    // attempts refused.
    EXPECT_EQ(created.load(), kThreads * (kEach - kEach / 5) + kEach / 5) << "each shared name exactly once";

    // The limit is well above the 165 records, so the list is complete. The assertion after it
    // matters because the expected ranks are counted from this list.
    json all = call("GET", "/1/objects/Score?limit=1000").body["result"];
    ASSERT_EQ(static_cast<int>(all.size()), created.load());
    for (const char* city : cities)
        for (int above : {-1, 10, 25, 48}) {
            // Counts by going through the fetched records, without using the ranks under test. The
            // bound -1 takes in every score in the city, and 48 only those of 49.
            std::int64_t expected = 0;
            for (auto& r : all) expected += r.value("city", "") == city && r["score"].get<int>() > above;
            Reply rank = leaderboard(countQuery({{"score", {{"$gt", above}}}, {"city", city}}));
            EXPECT_EQ(rank.body["result"], expected) << city << " above " << above;
        }
}

// Databases written by earlier releases: their records, tallies and names carry over, and what is
// written after the upgrade counts with them.
struct EarlierSchema {
    const char* name;
    const char* tables;
};

const EarlierSchema kEarlierSchemas[] = {
    {"version3", R"(
        CREATE TABLE schema_version (version INTEGER NOT NULL);
        INSERT INTO schema_version VALUES (3);
        CREATE TABLE records (object_id TEXT PRIMARY KEY, class TEXT NOT NULL, username TEXT NOT NULL,
            score BIGINT NOT NULL, platform TEXT NOT NULL, city TEXT, country TEXT NOT NULL, user_id TEXT,
            created_at BIGINT NOT NULL, updated_at BIGINT NOT NULL, write_token TEXT);
        CREATE UNIQUE INDEX records_name ON records (class, username) WHERE class <> 'Leaderboard';
        CREATE INDEX records_class_score ON records (class, score);
        CREATE INDEX records_class_username ON records (class, username);
        CREATE INDEX records_user ON records (user_id) WHERE user_id IS NOT NULL;
        CREATE TABLE score_tally (class TEXT NOT NULL, scope TEXT NOT NULL, place TEXT NOT NULL,
            score BIGINT NOT NULL, n BIGINT NOT NULL, PRIMARY KEY (class, scope, place, score)) WITHOUT ROWID;
        CREATE TABLE users (object_id TEXT PRIMARY KEY, username TEXT NOT NULL UNIQUE,
            password_hash TEXT NOT NULL, created_at BIGINT NOT NULL);
    )"},
    {"version5", R"(
        CREATE TABLE schema_version (version INTEGER NOT NULL);
        INSERT INTO schema_version VALUES (5);
        CREATE TABLE records (object_id TEXT PRIMARY KEY, class TEXT NOT NULL, username TEXT NOT NULL,
            score BIGINT NOT NULL, platform TEXT NOT NULL, city TEXT, country TEXT NOT NULL, user_id TEXT,
            created_at BIGINT NOT NULL, updated_at BIGINT NOT NULL, write_token TEXT,
            verification TEXT NOT NULL DEFAULT 'unverified', replayed_score BIGINT);
        CREATE UNIQUE INDEX records_name ON records (class, username) WHERE class <> 'Leaderboard';
        CREATE INDEX records_class_score ON records (class, score);
        CREATE INDEX records_user ON records (user_id) WHERE user_id IS NOT NULL;
        CREATE INDEX records_leaderboard_name ON records (username) WHERE class = 'Leaderboard';
        CREATE TABLE score_tally (class TEXT NOT NULL, scope TEXT NOT NULL, place TEXT NOT NULL,
            score BIGINT NOT NULL, n BIGINT NOT NULL, PRIMARY KEY (class, score, scope, place)) WITHOUT ROWID;
        CREATE TABLE users (object_id TEXT PRIMARY KEY, username TEXT NOT NULL UNIQUE,
            password_hash TEXT NOT NULL, created_at BIGINT NOT NULL);
    )"},
    {"version6", R"(
        CREATE TABLE schema_version (version INTEGER NOT NULL);
        INSERT INTO schema_version VALUES (6);
        CREATE TABLE records (object_id TEXT PRIMARY KEY, class TEXT NOT NULL, username TEXT NOT NULL,
            score BIGINT NOT NULL, platform TEXT NOT NULL, city TEXT, country TEXT NOT NULL, user_id TEXT,
            created_at BIGINT NOT NULL, updated_at BIGINT NOT NULL, write_token TEXT,
            verification TEXT NOT NULL DEFAULT 'unverified', replayed_score BIGINT);
        CREATE UNIQUE INDEX records_name ON records (class, username) WHERE class <> 'Leaderboard';
        CREATE INDEX records_class_score ON records (class, score);
        CREATE INDEX records_user ON records (user_id) WHERE user_id IS NOT NULL;
        CREATE INDEX records_leaderboard_name ON records (username) WHERE class = 'Leaderboard';
        CREATE TABLE score_tally (class TEXT NOT NULL, scope TEXT NOT NULL, place TEXT NOT NULL,
            score BIGINT NOT NULL, n BIGINT NOT NULL, PRIMARY KEY (class, score, scope, place)) WITHOUT ROWID;
        CREATE TABLE users (object_id TEXT PRIMARY KEY, username TEXT NOT NULL UNIQUE,
            password_hash TEXT NOT NULL, created_at BIGINT NOT NULL);
        CREATE TABLE server_starts (n BIGINT NOT NULL);
        INSERT INTO server_starts VALUES (41);
    )"},
};

class StorageUpgrade : public ::testing::TestWithParam<EarlierSchema> {};

TEST_P(StorageUpgrade, KeepsItsRecordsRanksAndNames) {
    auto dir = makeTempDir("quillow-upgrade-");
    const std::string path = (dir / "scores.sqlite").string();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, GetParam().tables, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    const char* rows = R"(
        INSERT INTO records (object_id, class, username, score, platform, city, country, user_id, created_at,
                             updated_at, write_token)
            VALUES ('old0000001', 'Score', 'oldlyon1', 700, 'Win', 'Lyon', 'FR', NULL, 1, 1, 'x'),
                   ('old0000002', 'Score', 'oldlyon2', 300, 'Win', 'Lyon', 'FR', NULL, 1, 1, 'x'),
                   ('old0000003', 'Leaderboard', 'oldlyon1', 900, 'Win', NULL, 'FR', 'u1', 1, 1, NULL);
        INSERT INTO score_tally (class, scope, place, score, n) VALUES ('Score', 'all', '', 700, 1),
            ('Score', 'all', '', 300, 1), ('Score', 'country', 'FR', 700, 1), ('Score', 'country', 'FR', 300, 1),
            ('Score', 'city', 'Lyon', 700, 1), ('Score', 'city', 'Lyon', 300, 1),
            ('Leaderboard', 'all', '', 900, 1), ('Leaderboard', 'country', 'FR', 900, 1);
    )";
    ASSERT_EQ(sqlite3_exec(db, rows, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);

    auto lyon = [](std::int64_t above) {
        server::Query q;
        q.equal.push_back({server::Field::city, "Lyon"});
        q.scoreMin = above + 1;
        return q;
    };
    auto named = [](const std::string& name) {
        server::Query q;
        q.equal.push_back({server::Field::username, name});
        return q;
    };
    // Each start counted on from the starts the database has seen.
    const std::int64_t started = std::string(GetParam().name) == "version6" ? 42 : 1;
    {
        auto storage = server::openStorage("", path);
        EXPECT_EQ(storage->schemaVersion(), server::Storage::kSchemaVersion);
        EXPECT_EQ(storage->startNumber(), started);
        EXPECT_EQ(storage->count("Score", lyon(200)), 2);
        EXPECT_EQ(storage->count("Score", lyon(500)), 1);
        ASSERT_EQ(storage->find("Score", named("oldlyon1"), 10).size(), 1u);
        EXPECT_EQ(storage->find("Score", named("oldlyon1"), 10)[0].objectId, "old0000001");
        ASSERT_EQ(storage->find("Leaderboard", named("oldlyon1"), 10).size(), 1u);
        EXPECT_EQ(storage->find("Leaderboard", named("oldlyon1"), 10)[0].score, 900);

        server::Record again;
        again.objectId = "new0000001";
        again.username = "oldlyon2";
        again.score = 800;
        again.city = "Lyon";
        again.country = "FR";
        EXPECT_EQ(storage->create("Score", again), server::WriteResult::nameTaken);
        again.username = "newlyon1";
        EXPECT_EQ(storage->create("Score", again), server::WriteResult::ok);
        EXPECT_EQ(storage->count("Score", lyon(500)), 2);
    }
    // Loaded again from the upgraded tallies.
    auto storage = server::openStorage("", path);
    EXPECT_EQ(storage->startNumber(), started + 1);
    EXPECT_EQ(storage->count("Score", lyon(500)), 2);
    EXPECT_EQ(storage->count("Score", lyon(200)), 3);
    EXPECT_EQ(storage->count("Leaderboard", {}), 1);
    // Found by the ids their clients keep.
    for (const char* id : {"old0000001", "old0000002", "new0000001"}) {
        auto record = storage->get("Score", id);
        ASSERT_TRUE(record) << id;
        EXPECT_EQ(record->city, "Lyon");
    }
    std::filesystem::remove_all(dir);
}

// On SQLite a group's tally changes go into a journal and reach score_tally in slices later on.
// Folded a few rows at a time here: bursts of creates and updates from several threads, then single
// creates until a fold is half done, and the server closed and opened again: each time the ranks
// it loads are those of the records, and the journal keeps being folded away.
namespace {
bool foldHalfDone(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    bool half = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
                sqlite3_prepare_v2(db, "SELECT folded_through FROM tally_fold", -1, &stmt, nullptr) == SQLITE_OK &&
                sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_type(stmt, 0) != SQLITE_NULL;
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return half;
}
}  // namespace

TEST(TallyJournal, RanksLoadedMidFoldAreThoseOfTheRecords) {
    auto dir = makeTempDir("quillow-journal-");
    const std::string path = (dir / "scores.sqlite").string();
    server::StorageOptions options;
    options.foldRows = 40;
    options.foldEverySeconds = 3600;
    options.foldSlice = 3;
    auto open = [&] {
        return std::make_unique<server::Storage>(
            [path](server::SqlOpenOptions o) { return server::openSqlite(path, o); }, options);
    };
    const char* cities[] = {"Lyon", "Paris", "Brest"};
    constexpr int kThreads = 4, kEach = 30;
    for (int burst = 0; burst < 5; ++burst) {
        auto storage = open();
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) {
                    server::Record r;
                    r.objectId = "b" + std::to_string(burst) + "t" + std::to_string(t) + "x" + std::to_string(100 + i);
                    r.username = "b" + std::to_string(burst) + std::to_string(t) + std::to_string(10000 + i);
                    r.score = (burst * 13 + t * 7 + i * 5) % 40;
                    r.city = cities[(t + i) % 3];
                    r.country = i % 4 ? "FR" : "BE";
                    r.writeTokenHash = "h";
                    ASSERT_EQ(storage->create("Score", r), server::WriteResult::ok);
                    if (i % 3 == 0) {  // a new score, and a move to another city: counts go down as well
                        server::RecordUpdate change;
                        change.score = (r.score + 17) % 40;
                        change.city = cities[(t + i + 1) % 3];
                        ASSERT_EQ(storage->update("Score", r.objectId, change, 2, "h"), server::WriteResult::ok);
                    }
                }
            });
        for (auto& thread : threads) thread.join();
        int tail = 0;
        for (; tail < 300 && !foldHalfDone(path); ++tail) {
            server::Record r;
            r.objectId = "b" + std::to_string(burst) + "tail" + std::to_string(1000 + tail);
            r.username = "b" + std::to_string(burst) + "t" + std::to_string(100000 + tail);
            r.score = tail % 40;
            r.city = cities[tail % 3];
            r.country = "FR";
            ASSERT_EQ(storage->create("Score", r), server::WriteResult::ok);
        }
        ASSERT_TRUE(foldHalfDone(path)) << "no fold under way after " << tail << " more creates";
        storage.reset();

        storage = open();
        auto records = storage->find("Score", {}, 100'000);
        for (int above : {-1, 0, 9, 20, 33, 39}) {
            server::Query all;
            all.scoreMin = above + 1;
            std::int64_t expected = 0;
            for (auto& r : records) expected += r.score > above;
            EXPECT_EQ(storage->count("Score", all), expected) << "burst " << burst << ", above " << above;
            for (const char* city : cities) {
                server::Query q = all;
                q.equal.push_back({server::Field::city, city});
                expected = 0;
                for (auto& r : records) expected += r.city == city && r.score > above;
                EXPECT_EQ(storage->count("Score", q), expected) << city << ", burst " << burst << ", above " << above;
            }
            server::Query belgium = all;
            belgium.equal.push_back({server::Field::country, "BE"});
            expected = 0;
            for (auto& r : records) expected += r.country == "BE" && r.score > above;
            EXPECT_EQ(storage->count("Score", belgium), expected) << "BE, burst " << burst << ", above " << above;
        }
    }
    // Folded as it went: the journal holds only the last few groups' changes.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(
                  db, "SELECT COUNT(*), (SELECT SUM(n) FROM score_tally WHERE scope = 'all') FROM tally_journal", -1,
                  &stmt, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_LT(sqlite3_column_int64(stmt, 0), 40) << "journal entries left";
    EXPECT_GT(sqlite3_column_int64(stmt, 1), 5 * kThreads * kEach / 2) << "records counted in score_tally";
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    std::filesystem::remove_all(dir);
}

// Under writing that never pauses, the WAL still starts again from its beginning once it passes
// its bound: the writer then waits for one checkpoint pass, briefly while the disk keeps up, and
// however long the pass takes once the WAL is four times its bound. So the file never grows past
// that by more than the one group that crossed it, where the same writing makes a WAL that is never
// started again many times longer.
//
// Both runs are the same writes in the same groups (one client, one record a group, each create
// sent as soon as the last is answered), and in the second a reader holds the WAL from the start,
// so it keeps every frame those writes made: 6,600,336 bytes for these 1,000 records, on a busy
// machine as on an idle one. The test counts writes, not time.
namespace {

struct WalSizes {
    std::uintmax_t largest = 0;  // the largest seen while writing, the end included
    std::uintmax_t last = 0;     // when the last record is in
};

// With `holdReader` another connection keeps a read transaction open from the start, so the WAL
// can never start again: it then holds every frame the writes made.
WalSizes walUnderSteadyWriting(std::int64_t walRestartBytes, int records, bool holdReader = false) {
    auto dir = makeTempDir("quillow-wal-");
    const std::string path = (dir / "scores.sqlite").string();
    server::StorageOptions options;
    options.walRestartBytes = walRestartBytes;
    auto storage = std::make_unique<server::Storage>(
        [path](server::SqlOpenOptions o) { return server::openSqlite(path, o); }, options);
    sqlite3* reader = nullptr;
    if (holdReader) {
        EXPECT_EQ(sqlite3_open(path.c_str(), &reader), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM records;", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    auto walSize = [&] {
        std::error_code ec;
        const auto size = std::filesystem::file_size(path + "-wal", ec);
        return ec ? std::uintmax_t{0} : size;
    };
    // A look after every write: a WAL that grows without bound is largest at the end anyway, and
    // one that is started again is seen at each write's end, whatever the machine's load.
    WalSizes sizes;
    int failed = 0;
    for (int i = 0; i < records; ++i) {
        server::Record r;
        r.objectId = "w" + std::to_string(100000 + i);
        r.username = "t" + std::to_string(1000000 + i).substr(1);
        r.score = (i * 7919) % 10000;
        r.city = "City" + std::to_string(i % 50);
        r.country = "FR";
        failed += storage->create("Score", r) != server::WriteResult::ok;
        sizes.largest = std::max(sizes.largest, walSize());
    }
    sizes.last = walSize();
    if (reader) {
        sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(reader);
    }
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(storage->count("Score", {}), records);
    storage.reset();
    std::filesystem::remove_all(dir);
    return sizes;
}

}  // namespace

TEST(StorageWal, StaysBoundedUnderSteadyWriting) {
    constexpr std::uintmax_t kBound = 256 * 1024;
    constexpr int kRecords = 1000;
    const WalSizes bounded = walUnderSteadyWriting(static_cast<std::int64_t>(kBound), kRecords);
    const WalSizes unbounded = walUnderSteadyWriting(std::int64_t{1} << 40, kRecords, true);
    // A group here is one record (a few pages): a bound's worth on top of four bounds covers it and
    // each frame's header.
    EXPECT_LE(bounded.largest, 5 * kBound) << "never restarted: " << unbounded.last << " bytes";
    // The same writes break that bound many times over when the WAL is never started again.
    EXPECT_GT(unbounded.last, 20 * kBound);
}

INSTANTIATE_TEST_SUITE_P(Earlier, StorageUpgrade, ::testing::ValuesIn(kEarlierSchemas),
                         [](const auto& test) { return std::string(test.param.name); });

// One group of creates with taken names among them, on the Storage itself so that the group is
// certain: another connection holds the database while the creates queue, so they all go in the
// writer's next group (more of them than one insert statement takes).
class WriteGroup : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        dir_ = makeTempDir("quillow-group-");
        if (GetParam() == "postgres") {
            auto* cluster = PostgresCluster::instance();
            if (!cluster) GTEST_SKIP() << "PostgreSQL tests skipped: " << PostgresCluster::whyUnavailable();
            const std::string url = cluster->newDatabase();
            open_ = [url](server::SqlOpenOptions o) { return server::openPostgres(url, o); };
        } else {
            const std::string path = (dir_ / "scores.sqlite").string();
            open_ = [path](server::SqlOpenOptions o) { return server::openSqlite(path, o); };
        }
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::int64_t counted(server::SqlDb& db, const std::string& sql, std::vector<server::SqlValue> params) {
        return std::stoll(db.query(sql, params).at(0).at(0).value_or("0"));
    }

    server::SqlOpener open_;
    std::filesystem::path dir_;
};

server::Record newRecord(int i, const std::string& name) {
    server::Record r;
    r.objectId = "grp" + std::to_string(1000000 + i);
    r.username = name;
    r.score = (i * 37) % 50;
    r.platform = "Win";
    if (i % 4 != 0) r.city = i % 4 == 1 ? "Lyon" : "Brest";
    r.country = i % 3 == 0 ? "FR" : "DE";
    r.createdAt = r.updatedAt = 1700000000 + i;
    r.writeTokenHash = "tok" + std::to_string(i);
    return r;
}

TEST_P(WriteGroup, ATakenNameFailsOnlyItsOwnCreate) {
    auto storage = std::make_unique<server::Storage>(open_);
    const server::Record takenBefore = newRecord(-1, "taken001");
    ASSERT_EQ(storage->create("Score", takenBefore), server::WriteResult::ok);
    server::Record entry = newRecord(-2, "player01");
    ASSERT_EQ(storage->create("Leaderboard", entry), server::WriteResult::ok);

    struct Case {
        std::string cls, name;
        server::WriteResult expected;
    };
    std::vector<Case> cases;
    for (int i = 0; i < 150; ++i)
        cases.push_back({"Score", "good" + std::to_string(10000 + i), server::WriteResult::ok});
    for (int i : {0, 63, 64, 97, 149})
        cases[static_cast<size_t>(i)] = {"Score", "taken001", server::WriteResult::nameTaken};
    // A new name twice in the group: the first queued is stored.
    cases[20] = {"Score", "twice001", server::WriteResult::ok};
    cases[120] = {"Score", "twice001", server::WriteResult::nameTaken};
    // Names are per class, and leaderboard entries repeat their player's name.
    cases[30] = {"ScoreMulti", "taken001", server::WriteResult::ok};
    cases[40] = {"Leaderboard", "player01", server::WriteResult::ok};
    cases[41] = {"Leaderboard", "player01", server::WriteResult::ok};
    // The same id as a stored record, under a free name: refused, and not as a taken name.
    cases[80] = {"Score", "freename", server::WriteResult::failed};

    auto other = open_({});
    other->beginWrite();
    if (GetParam() == "postgres") other->exec("LOCK TABLE records IN SHARE MODE");
    // The writer takes this one and waits for the lock; everything below queues behind it.
    std::promise<server::WriteResult> first;
    storage->createAsync("Score", newRecord(-3, "first001"), [&](server::WriteResult r) { first.set_value(r); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<std::promise<server::WriteResult>> answers(cases.size());
    std::vector<server::Record> sent;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        sent.push_back(newRecord(static_cast<int>(i), cases[i].name));
        if (i == 80) sent.back().objectId = takenBefore.objectId;
        storage->createAsync(cases[i].cls, sent.back(),
                             [&answers, i](server::WriteResult r) { answers[i].set_value(r); });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    other->commit();

    EXPECT_EQ(first.get_future().get(), server::WriteResult::ok);
    int stored = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(answers[i].get_future().get(), cases[i].expected) << "create " << i << " (" << cases[i].name << ")";
        auto got = storage->get(cases[i].cls, sent[i].objectId);
        if (cases[i].expected == server::WriteResult::ok) {
            ++stored;
            ASSERT_TRUE(got) << "create " << i;
            EXPECT_EQ(got->username, cases[i].name);
            EXPECT_EQ(got->score, sent[i].score);
            EXPECT_EQ(got->city, sent[i].city);
            EXPECT_EQ(got->writeTokenHash, sent[i].writeTokenHash);
        } else if (i != 80) {
            EXPECT_FALSE(got) << "refused create " << i << " was stored";
        }
    }
    auto kept = storage->get("Score", takenBefore.objectId);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->username, "taken001") << "the record holding the id is untouched";

    // Every rank from memory, now and after a restart (from the tally tables), equals the records.
    auto db = open_({});
    EXPECT_EQ(counted(*db, "SELECT COUNT(*) FROM records", {}), stored + 3);
    for (int restarted = 0; restarted < 2; ++restarted) {
        for (const char* cls : {"Score", "ScoreMulti", "Leaderboard"})
            for (int above : {-1, 10, 30}) {
                server::Query all;
                all.scoreMin = above + 1;
                EXPECT_EQ(storage->count(cls, all),
                          counted(*db, "SELECT COUNT(*) FROM records WHERE class = ? AND score > ?",
                                  {std::string(cls), std::int64_t{above}}))
                    << cls << " above " << above;
                for (auto [field, place] : {std::pair{server::Field::city, "Lyon"},
                                            {server::Field::city, "Brest"},
                                            {server::Field::country, "FR"},
                                            {server::Field::country, "DE"}}) {
                    server::Query q = all;
                    q.equal.push_back({field, place});
                    const std::string column = field == server::Field::city ? "city" : "country";
                    EXPECT_EQ(
                        storage->count(cls, q),
                        counted(*db,
                                "SELECT COUNT(*) FROM records WHERE class = ? AND score > ? AND " + column + " = ?",
                                {std::string(cls), std::int64_t{above}, std::string(place)}))
                        << cls << " " << place << " above " << above << (restarted ? ", restarted" : "");
                }
            }
        storage = std::make_unique<server::Storage>(open_);
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, WriteGroup, ::testing::Values("sqlite", "postgres"),
                         [](const auto& test) { return test.param; });

// Runs every TEST_P above once for each value. The lambda returns the value itself as the suffix
// of the test name, so a failure shows which backend it came from.
INSTANTIATE_TEST_SUITE_P(Backends, BackendTest, ::testing::Values("sqlite", "postgres"),
                         [](const auto& test) { return test.param; });

}  // namespace
}  // namespace quillow::test
