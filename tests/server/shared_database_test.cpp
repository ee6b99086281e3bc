// Several servers on one PostgreSQL database: each keeps its ranks current from the others'
// commits, crossing updates do not deadlock, and a database restart is survived.
#include <atomic>
#include <thread>

#include "bot_game.h"
#include "server/sql.h"
#include "server_harness.h"

namespace quillow::test {
namespace {

using nlohmann::json;

// Runs two servers on one new database per test, each with a data directory of its own. `servers`,
// `configs` and `dirs` share an index, so `call(1, ...)` uses the port of server 1 and the
// credentials of its config. Tests compare `rank`, a server's own answer over HTTP, with
// `counted`, which reads the committed rows without going through either server.
struct SharedDatabase : ::testing::Test {
    void SetUp() override {
        cluster = PostgresCluster::instance();
        // A skip returns from here but TearDown still runs; it then finds both vectors empty and
        // has nothing to do.
        if (!cluster) GTEST_SKIP() << "PostgreSQL tests skipped: " << PostgresCluster::whyUnavailable();
        url = cluster->newDatabase();
        for (int i = 0; i < 2; ++i) {
            dirs.push_back(makeTempDir("quillow-shared-"));
            auto config = testConfig(dirs.back());
            config.databaseUrl = url;
            // A copy is kept so that a test can change settings and build the server again on the
            // same database and directory.
            configs.push_back(config);
            servers.push_back(std::make_unique<server::HttpServer>(config));
            servers.back()->start();
        }
    }
    void TearDown() override {
        // The servers go first, since they may still be using files in the directories removed
        // next.
        servers.clear();
        for (auto& d : dirs) std::filesystem::remove_all(d);
    }
    // A null body, the default, is sent as an empty one rather than as the JSON text "null".
    Reply call(int server, const std::string& method, const std::string& target, const json& body = nullptr) {
        return httpCall(servers[static_cast<size_t>(server)]->port(), method, target, body.is_null() ? "" : body.dump(),
                        {{"X-Halvern-APP-ID", configs[static_cast<size_t>(server)].appId},
                         {"X-Halvern-API-KEY", configs[static_cast<size_t>(server)].apiKey},
                         {"Content-Type", "application/json"}});
    }
    // The bound is exclusive: with `above` = 3 a score of 3 is left out, and -1 takes in every
    // score from 0 up.
    std::int64_t rank(int server, const std::string& city, int above) {
        json body = {{"action", "getObjectCount"},
                     {"scoreDB", "Score"},
                     {"query", {{"score", {{"$gt", above}}}, {"city", city}}}};
        return call(server, "POST", "/1/code/leaderboard", body).body["result"].get<std::int64_t>();
    }
    std::int64_t counted(server::SqlDb& db, const std::string& city, int above) {
        // Must select the same records as the query in `rank`, strict comparison included, or the
        // two numbers can't be compared.
        auto rows = db.query("SELECT COUNT(*) FROM records WHERE class = 'Score' AND city = ? AND score > ?",
                             {city, std::int64_t{above}});
        return std::stoll(rows.at(0).at(0).value_or("0"));
    }

    PostgresCluster* cluster = nullptr;
    std::string url;
    std::vector<std::filesystem::path> dirs;
    std::vector<server::ServerConfig> configs;
    std::vector<std::unique_ptr<server::HttpServer>> servers;
};

TEST_F(SharedDatabase, EveryRankOnEitherServerEqualsTheCountInTheDatabase) {
    const char* cities[] = {"Lyon", "Paris"};
    struct Made {
        std::string id, token;
    };
    // Sized before the threads start: each writes only its own elements and the vector never
    // reallocates, so no lock is needed.
    std::vector<Made> made(40);
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            // Thread t takes every fourth index, so it stays with one server and one city. Threads
            // 0 and 2 create the Lyon records on server 0, threads 1 and 3 the Paris ones on
            // server 1; each server thus has to learn a whole city from the other.
            for (int i = t; i < 40; i += 4) {
                json body = {
                    {"username", "pl" + std::to_string(100000 + i)}, {"score", i % 13}, {"city", cities[i % 2]}};
                Reply r = call(i % 2, "POST", "/1/objects/Score", body);
                if (!r.body.contains("result")) {
                    ++failures;
                    continue;
                }
                made[static_cast<size_t>(i)] = {r.body["result"]["objectId"], r.body["result"]["writeToken"]};
            }
        });
    for (auto& w : writers) w.join();
    // Stops here because a failed create leaves an empty id and token, which the updates below
    // would send.
    ASSERT_EQ(failures.load(), 0);

    // Crossing updates: both servers change the same records in opposite orders at once.
    writers.clear();
    for (int s = 0; s < 2; ++s)
        writers.emplace_back([&, s] {
            for (int round = 0; round < 10; ++round)
                for (int k = 0; k < 10; ++k) {
                    // Server 0 goes through records 0 to 9 while server 1 goes from 9 down to 0,
                    // so they meet on the same rows from opposite ends.
                    const Made& m = made[static_cast<size_t>(s == 0 ? k : 9 - k)];
                    // k and 9 - k differ in parity, so within a round the servers send a record to
                    // different cities. In round 3, record 2 gets score 3 in Paris from server 0
                    // (k = 2), and score 9 in Lyon from server 1 (k = 7).
                    json change = {{"score", (round * 7 + k + s) % 20},
                                   {"writeToken", m.token},
                                   {"city", cities[(round + k) % 2]}};
                    Reply r = call(s, "PUT", "/1/objects/Score/" + m.id, change);
                    if (r.body.contains("error")) ++failures;
                }
        });
    for (auto& w : writers) w.join();
    EXPECT_EQ(failures.load(), 0) << "no update may fail on a deadlock";

    // The other server's news arrives within moments; then every answer equals the stored count.
    auto db = server::openPostgres(url);
    auto allEqual = [&] {
        for (int s = 0; s < 2; ++s)
            for (const char* city : cities)
                for (int above : {-1, 3, 9, 15})
                    if (rank(s, city, above) != counted(*db, city, above)) return false;
        return true;
    };
    // The writers have finished, so the stored counts stand still and only the servers' ranks can
    // move. The wait ends at the first full agreement.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!allEqual() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Compared once more after the wait, so that a timeout names the server, city and bound that
    // differ.
    for (int s = 0; s < 2; ++s)
        for (const char* city : cities)
            for (int above : {-1, 3, 9, 15})
                EXPECT_EQ(rank(s, city, above), counted(*db, city, above))
                    << "server " << s << " " << city << " > " << above;

    // A third server started now loads the same counts.
    auto config = testConfig(dirs[0] / "third");
    config.databaseUrl = url;
    server::HttpServer third(config);
    third.start();
    servers.push_back(nullptr);
    json body = {
        {"action", "getObjectCount"}, {"scoreDB", "Score"}, {"query", {{"score", {{"$gt", 3}}}, {"city", "Lyon"}}}};
    Reply r = httpCall(third.port(), "POST", "/1/code/leaderboard", body.dump(),
                       {{"X-Halvern-APP-ID", config.appId}, {"X-Halvern-API-KEY", config.apiKey}});
    // Asked once, without polling: the counts have to be there as soon as `start` returns.
    EXPECT_EQ(r.body["result"], counted(*db, "Lyon", 3));
    servers.pop_back();
}

// A score verified on one server counts in the other's verified ranks, and leaves them there too.
TEST_F(SharedDatabase, VerifiedScoresReachTheOtherServersVerifiedRanks) {
    servers[0].reset();
    configs[0].verifierBinary = gameBinary();
    configs[0].verifyTimeoutMs = 60'000;  // the sanitizers' build replays slowly
    configs[0].verifyCpuSeconds = 60;
    // The bot's game is seeded on a clock of its own; the record is made on the other server.
    for (int i = 0; i < 2; ++i) {
        // Destroyed before its successor is built; assignment alone would construct the new server
        // while the old one still ran on the same data directory. For server 0 this second reset
        // does nothing.
        servers[static_cast<size_t>(i)].reset();
        configs[static_cast<size_t>(i)].clock = [] { return kServerClockForBotGames; };
        servers[static_cast<size_t>(i)] = std::make_unique<server::HttpServer>(configs[static_cast<size_t>(i)]);
        servers[static_cast<size_t>(i)]->start();
    }
    auto verifiedInLyon = [&](int server) {
        json body = {{"action", "getObjectCount"},
                     {"scoreDB", "Score"},
                     {"query", {{"verification", "verified"}, {"city", "Lyon"}}}};
        return call(server, "POST", "/1/code/leaderboard", body).body["result"].get<std::int64_t>();
    };
    // Returns the count read last, not a yes or no, so a failed expectation shows the number the
    // server was stuck at.
    auto becomes = [&](int server, std::int64_t n) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (verifiedInLyon(server) != n && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return verifiedInLyon(server);
    };
    Reply made = call(1, "POST", "/1/objects/Score", {{"username", "shared01"}, {"score", 0}, {"city", "Lyon"}});
    ASSERT_TRUE(made.body.contains("result")) << made.raw;
    const std::string id = made.body["result"]["objectId"], token = made.body["result"]["writeToken"];
    // The token was issued by server 1 and is presented to server 0, so this also needs write
    // tokens to hold across servers.
    Reply up =
        call(0, "PUT", "/1/objects/Score/" + id,
             {{"score", botGame().score}, {"recording", base64(encodeRecording(botGame()))}, {"writeToken", token}});
    ASSERT_EQ(up.body["result"].value("verification", ""), "verified") << up.raw;
    // Server 0 made the change itself and must count it at once; only server 1 is given time.
    EXPECT_EQ(verifiedInLyon(0), 1);
    EXPECT_EQ(becomes(1, 1), 1);
    // Now the other way round: a new score without a recording, sent to server 1, takes the record
    // out of the verified count there at once and on server 0 after a while.
    ASSERT_FALSE(
        call(1, "PUT", "/1/objects/Score/" + id, {{"score", 3}, {"writeToken", token}}).body.contains("error"));
    EXPECT_EQ(verifiedInLyon(1), 0);
    EXPECT_EQ(becomes(0, 0), 0);
}

TEST_F(SharedDatabase, ADatabaseRestartIsSurvived) {
    Reply first = call(0, "POST", "/1/objects/Score", {{"username", "before01"}, {"score", 5}, {"city", "Lyon"}});
    ASSERT_TRUE(first.body.contains("result")) << first.raw;
    cluster->restart();
    // The first request after the restart may find its connection broken; it is reset and retried.
    Reply created = call(0, "POST", "/1/objects/Score", {{"username", "after001"}, {"score", 9}, {"city", "Lyon"}});
    EXPECT_TRUE(created.body.contains("result")) << created.raw;
    // Reads a record committed before the restart, through the server that has just written again.
    Reply got = call(0, "GET", "/1/objects/Score/" + first.body["result"].value("objectId", ""));
    EXPECT_EQ(got.body["result"]["username"], "before01") << got.raw;
    // The other server hears the new record once its listener has reconnected and reloaded.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Both records were made on server 0, with scores 5 and 9, so server 1 reaches 2 only when it
    // knows the one from before the restart and the one after it.
    while (rank(1, "Lyon", 0) != 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(rank(1, "Lyon", 0), 2);
}

}  // namespace
}  // namespace quillow::test
