// The client against our own score server, started in-process on a loopback port.
#ifdef QUILLOW_WITH_SERVER
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "engine/core/log.h"
#include "engine/net/http.h"
#include "online/mod_halvern.h"
#include "scripted_peer.h"
#include "server/config.h"
#include "server/http_server.h"

namespace quillow {
namespace {

using nlohmann::json;

// Given to the server and the client alike; a client with another key is answered with 401.
constexpr const char* kApiKey = "6fa459ea-ee8a-3ca4-894e-db77e160355e";

// Gives each test a fresh score server with its own data folder, and a client already pointed at
// it. Server and client share the process but talk over a real loopback connection.
class ServerEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the fixture's address keep test processes that run side by side out
        // of each other's folders. Leftovers under the same name are removed before the folder is
        // made.
        dataDir = std::filesystem::temp_directory_path() / ("quillow-client-e2e-" + std::to_string(::getpid()) + "-" +
                                                            std::to_string(reinterpret_cast<uintptr_t>(this)));
        std::filesystem::remove_all(dataDir);
        std::filesystem::create_directories(dataDir);
        server::ServerConfig config;
        // The port is one that was just found to have no listener, and the address and app id
        // below are built from it, so all three agree.
        config.port = static_cast<uint16_t>(testing::ScriptedPeer::closedPort());
        config.dataDir = dataDir.string();
        address = "127.0.0.1:" + std::to_string(config.port);
        config.appId = address;  // the game sends its server address as the app id
        config.apiKey = kApiKey;
        config.quiet = true;
        config.pwhashOps = 1;
        config.pwhashMem = 8192;
        config.rankAllRecords = true;  // these records come without recordings
        server = std::make_unique<server::HttpServer>(config);
        server->start();
        halvern.init({address, kApiKey, false});
    }
    // This runs even when SetUp failed part of the way, hence the test for a null server. The
    // server is stopped and destroyed before its folder is deleted, so it does not lose its files
    // while running.
    void TearDown() override {
        if (server) server->stop();
        server.reset();
        std::filesystem::remove_all(dataDir);
    }

    // Turns a callback call into a plain one: send starts the request with a callback that stores
    // the answer, and drain() pumps until it has run. If nothing arrives within 5000 ms the
    // expectation fails and a default response is returned, so the caller never reads an empty
    // optional.
    HalvernResponse call(const std::function<void(Halvern::Callback)>& send) {
        std::optional<HalvernResponse> got;
        send([&](const HalvernResponse& r) { got = r; });
        http.drain(5000);
        EXPECT_TRUE(got.has_value());
        return got.value_or(HalvernResponse{});
    }
    // Each record gets the city Lyon, which the count query in the rank test filters on.
    HalvernResponse create(const std::string& name, int score) {
        return call([&](auto cb) {
            halvern.createObject("Score", {{"username", name}, {"score", score}, {"platform", "Win"}, {"city", "Lyon"}},
                                 cb);
        });
    }

    std::filesystem::path dataDir;
    std::string address;
    std::unique_ptr<server::HttpServer> server;
    engine::PlatformInfo platform;
    engine::HttpClient http;
    // Members are initialised in declaration order, so http and platform must stay above the
    // client built from them.
    Halvern halvern{http, platform};
};

// Follows one player through create, a refused duplicate, two kinds of lookup, an update and the
// count behind the rank. The steps build on each other: objectId and the write token both come
// from the first answer.
TEST_F(ServerEndToEnd, TheGamesAccountFlowAndRank) {
    // Account creation, as the results screen does it.
    const HalvernResponse created = create("abc12345", 50);
    ASSERT_FALSE(created.error.has_value()) << *created.error;
    const std::string objectId = created.result.at("objectId");
    EXPECT_FALSE(objectId.empty());
    const HalvernResponse taken = create("abc12345", 10);
    EXPECT_EQ(taken.error, "Username taken");

    const HalvernResponse stored = call([&](auto cb) { halvern.getObject("Score", objectId, cb); });
    ASSERT_FALSE(stored.error.has_value());
    EXPECT_EQ(stored.result["username"], "abc12345");
    // The create call passed no country, yet the stored record has a two-letter one.
    EXPECT_EQ(stored.result["country"].get<std::string>().size(), 2u);

    const HalvernResponse found = call([&](auto cb) {
        halvern.getObjects("Score", {{"where", {{"username", "abc12345"}}}, {"limit", 1000000}}, cb);
    });
    ASSERT_FALSE(found.error.has_value()) << *found.error;
    ASSERT_EQ(found.result.size(), 1u);
    EXPECT_EQ(found.result[0]["objectId"], objectId);

    // Only the holder of the create answer's write token may update the record.
    const std::string token = created.result.value("writeToken", "");
    EXPECT_FALSE(token.empty());
    const HalvernResponse refused = call([&](auto cb) {
        halvern.updateObject("Score", objectId, {{"score", 99}}, cb);
    });
    EXPECT_TRUE(refused.error.has_value());
    const HalvernResponse updated = call([&](auto cb) {
        halvern.updateObject("Score", objectId, {{"score", 70}, {"writeToken", token}}, cb);
    });
    EXPECT_FALSE(updated.error.has_value());

    // Three higher and one equal: the player is fourth.
    for (const auto& [name, score] : std::vector<std::pair<std::string, int>>{
             {"player01", 80}, {"player02", 90}, {"player03", 100}, {"player04", 70}}) {
        // With the player now at 70, these add 80, 90 and 100 above and another 70 level with
        // them.
        ASSERT_FALSE(create(name, score).error.has_value());
    }
    // $gt is strict, so the two records at 70 are left out and the count is 3. The rank is one
    // more than the count, which makes players with equal scores share a place.
    const HalvernResponse count = call([&](auto cb) {
        halvern.getObjectCount({{"scoreDB", "Score"}, {"query", {{"score", {{"$gt", 70}}}, {"city", "Lyon"}}}}, cb);
    });
    ASSERT_FALSE(count.error.has_value()) << *count.error;
    EXPECT_EQ(count.result, 3);
    EXPECT_EQ(count.requestType, "code");
}

TEST_F(ServerEndToEnd, RefusalsArriveAsErrorRecords) {
    // A second client with a wrong key shares the HTTP client, while the fixture's own client
    // keeps the right key for the calls further down.
    Halvern wrongKey{http, platform};
    wrongKey.init({address, "00000000-0000-0000-0000-000000000000", false});
    std::optional<HalvernResponse> refused;
    engine::LogCapture capture;
    // The same refusal happens twice, so that the log can be checked for a single line about it.
    for (int i = 0; i < 2; ++i) {
        wrongKey.createObject("Score", {{"username", "abc12345"}, {"score", 1}},
                              [&](const HalvernResponse& r) { refused = r; });
        http.drain(5000);
    }
    // One line in the log says what the player's "Resource Not Found" means, and not the key.
    const std::string log = capture.text();
    const auto line = log.find("refused the app id and API key (HTTP 401)");
    EXPECT_NE(line, std::string::npos) << log;
    EXPECT_EQ(log.find("refused the app id", line + 1), std::string::npos) << log;
    EXPECT_EQ(log.find("00000000-0000"), std::string::npos) << log;
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->error, "Resource Not Found");
    EXPECT_EQ(refused->errorCode, 401);

    // A hostile condition is refused, and the server goes on serving.
    const HalvernResponse hostile = call([&](auto cb) {
        // The query joins a name full of quotes with a $where operator on the score. It must fail
        // as a whole, with an error and a null result.
        halvern.getObjects("Score", {{"where", {{"username", "x' OR '1'='1"}, {"score", {{"$where", 1}}}}}}, cb);
    });
    EXPECT_TRUE(hostile.error.has_value());
    EXPECT_TRUE(hostile.result.is_null());
    const HalvernResponse after = create("zz999999", 5);
    EXPECT_FALSE(after.error.has_value());
}

}  // namespace
}  // namespace quillow
#endif
