// Watching verified games: the server serves a verified record's recording (and only such a
// record's), the best verified games of a place, and the link to watch a record when it has a
// public address. The game fetches and replays a served recording to the record's score.
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "bot_game.h"
#include "server_harness.h"

namespace quillow::test {
namespace {

using nlohmann::json;

// Runs each test against a server that verifies by replaying recordings with the real game binary,
// so a record becomes verified here only through an actual replay. The suite is instantiated once
// for each storage backend.
class WatchRoutesTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        // A skip or failed assertion in the base SetUp returns only from that function. Without
        // this check a skipped test would go on to restart a server it may not have.
        if (IsSkipped()) return;
        ASSERT_TRUE(std::filesystem::exists(gameBinary())) << "build the quillow target first";
        ASSERT_GT(botGame().lengthFrames, 0u) << "the bot game did not end";
        // The game sends its server's address as the app id: the same port again, named so.
        const std::uint16_t samePort = port();
        restart([samePort](server::ServerConfig& c) {
            c.port = samePort;
            c.appId = "127.0.0.1:" + std::to_string(samePort);
            c.rankAllRecords = false;
            c.clock = [] { return kServerClockForBotGames; };
            c.verifierBinary = gameBinary();
            c.verifyTimeoutMs = 60'000;  // the sanitizers' build replays slowly
            c.verifyCpuSeconds = 60;
            c.verifyDeadlineMs = 120'000;
        });
    }
    // A record made, then given the score of `game` with its recording: a verified record.
    std::string verified(const std::string& name, const Recording& game, const std::string& city) {
        // The record starts at 0 and the update brings score and recording together. The verdict
        // is read from the reply to that update, so once this returns, callers can ask for the
        // recording without waiting. The check is an EXPECT because a fatal ASSERT cannot be used
        // in a function that returns a value.
        const std::string id = create(name, 0, city);
        const Reply r = update(id, {{"score", game.score}, {"recording", base64(encodeRecording(game))}});
        EXPECT_EQ(r.body.value("result", json::object()).value("verification", ""), "verified") << r.raw;
        return id;
    }
};

TEST_P(WatchRoutesTest, AVerifiedRecordsGameIsServedAndNoOtherIs) {
    const std::string watched = verified("watched1", botGame(), "Lyon");
    const std::string unverified = create("unverify", 70, "Lyon");

    const Reply served = call("GET", "/1/recordings/" + watched);
    ASSERT_EQ(served.status, 200) << served.raw;
    EXPECT_EQ(served.body["result"]["recording"], base64(encodeRecording(botGame())));
    EXPECT_EQ(served.body["result"]["score"], botGame().score);
    EXPECT_EQ(served.body["result"]["class"], "Score");
    EXPECT_FALSE(served.body["result"].contains("watchUrl")) << "no public address, no link";

    const struct {
        const char* name;
        std::string method, target;
        bool withKey;
        int status;
    } refused[] = {
        {"an unverified record", "GET", "/1/recordings/" + unverified, true, 404},
        {"no such record", "GET", "/1/recordings/0000000000", true, 404},
        {"not an id", "GET", "/1/recordings/..%2Fscores.sqlite", true, 404},
        {"without the key", "GET", "/1/recordings/" + watched, false, 401},
        {"another method", "DELETE", "/1/recordings/" + watched, true, 405},
    };
    for (const auto& c : refused) {
        // The row without the key goes through callRaw with an empty header list; its target is
        // the verified record, so the key is all that is lacking.
        const Reply r = c.withKey ? call(c.method, c.target) : callRaw(c.method, c.target, "", {});
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.raw;
        // The search includes the closing quote and colon of the field, so an error text may use
        // the word "recording" but no reply may carry the field.
        EXPECT_FALSE(r.raw.find("recording\":") != std::string::npos) << c.name << ": " << r.raw;
    }

    // The game fetches it from the server of its settings and replays it to the record's score.
    const auto dir = makeTempDir("quillow-watch-");
    // The stream is a temporary, destroyed at the end of the statement, so the settings are
    // flushed and closed before the game reads them.
    std::ofstream(dir / "settings.json") << json{{"serverAddress", config_.appId}, {"apiKey", config_.apiKey}}.dump();
    auto watch = [&](const std::string& id) {
        // The dummy SDL drivers let the game run with neither screen nor sound device. Its errors
        // go to a file that the shell empties on each call, so the text read back belongs to this
        // run alone.
        const std::string cmd = "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy " + gameBinary() +
                                " --headless --data-dir " + dir.string() + " --settings " +
                                (dir / "settings.json").string() + " --watch " + id + " --trace " +
                                (dir / "watch.jsonl").string() + " 2> " + (dir / "watch.err").string();
        const int status = std::system(cmd.c_str());
        std::ifstream err(dir / "watch.err");
        std::stringstream text;
        text << err.rdbuf();
        // system() returns a wait status, not an exit code. WEXITSTATUS has a meaning only after a
        // normal exit; anything else becomes -1, which matches neither the 0 nor the 2 expected
        // below.
        return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str());
    };
    const auto [code, err] = watch(watched);
    ASSERT_EQ(code, 0) << err;
    std::ifstream trace(dir / "watch.jsonl");
    std::string lost;
    for (std::string line; std::getline(trace, line);)
        if (line.find(R"("event":"lose")") != std::string::npos) lost = line;
    // Checked before parsing, since json::parse throws on an empty string and would hide the
    // reason.
    ASSERT_FALSE(lost.empty()) << "the game was lost";
    EXPECT_EQ(json::parse(lost).value("score", -1), botGame().score) << lost;

    const auto [refusedCode, refusedErr] = watch(unverified);
    EXPECT_EQ(refusedCode, 2);
    EXPECT_NE(refusedErr.find("no verified game of the record " + unverified), std::string::npos) << refusedErr;
    std::filesystem::remove_all(dir);
}

TEST_P(WatchRoutesTest, TheBestVerifiedGamesOfAPlaceAndTheirLinks) {
    const std::string lyon = verified("lyon0001", botGame(), "Lyon");
    const std::string paris = verified("paris001", otherBotGame(0), "Paris");
    // If the list forgot to filter by verification, this score would put the record at the head of
    // Lyon's list and the country's.
    create("lyon0002", 100000, "Lyon");  // far above, but unverified

    // Reduces a reply to its ids in the order served, so the comparisons below check ranking as
    // well as membership.
    auto ids = [](const Reply& r) {
        std::vector<std::string> out;
        for (const auto& item : r.body.value("result", json::array())) out.push_back(item.value("objectId", ""));
        return out;
    };
    EXPECT_EQ(ids(call("GET", "/1/code/top?city=Lyon")), std::vector<std::string>{lyon});
    EXPECT_EQ(ids(call("GET", "/1/code/top?class=Score&city=Paris&limit=5")), std::vector<std::string>{paris});
    EXPECT_TRUE(ids(call("GET", "/1/code/top?class=ScoreMulti&city=Lyon")).empty());
    // Loopback players count in the server's default country.
    const bool lyonFirst = botGame().score >= otherBotGame(0).score;
    // Which bot game scores higher is not fixed here, so the expected order is worked out from the
    // scores. On a tie Lyon, made first, is expected first.
    EXPECT_EQ(ids(call("GET", "/1/code/top?country=" + config_.defaultCountry)),
              (lyonFirst ? std::vector<std::string>{lyon, paris} : std::vector<std::string>{paris, lyon}));
    EXPECT_EQ(ids(call("GET", "/1/code/top?country=" + config_.defaultCountry + "&limit=1")).size(), 1u);
    // In turn: no place, two places at once, a limit that is no number, a class the route does not
    // take, and an unknown parameter.
    for (const char* bad : {"/1/code/top", "/1/code/top?city=Lyon&country=FR", "/1/code/top?city=Lyon&limit=x",
                            "/1/code/top?city=Lyon&class=Leaderboard", "/1/code/top?town=Lyon"}) {
        const Reply r = call("GET", bad);
        EXPECT_EQ(r.body.value("errorCode", 0), 102) << bad << ": " << r.raw;
    }
    // The same lists through the object query.
    const Reply listed = call("GET",
                              "/1/objects/Score?where=%7B%22city%22%3A%22Lyon%22%2C%22verification%22%3A%22"
                              "verified%22%7D");
    // Decoded, the where asks for city Lyon and verification "verified". The record lyon0002
    // shares the city, so the second condition is what keeps it out.
    EXPECT_EQ(ids(listed), std::vector<std::string>{lyon}) << listed.raw;

    // With a public address, verified records carry the link to watch them, and only they.
    restart([](server::ServerConfig& c) { c.publicUrl = "https://quillow.example"; });
    // The link holds the id from before the restart, so the lines below also need the records to
    // outlive the server that made them.
    const std::string link = "https://quillow.example/#watch=" + lyon;
    EXPECT_EQ(call("GET", "/1/objects/Score/" + lyon).body["result"].value("watchUrl", ""), link);
    EXPECT_FALSE(call("GET", "/1/objects/Score/" + create("lyon0003", 5, "Lyon")).body["result"].contains("watchUrl"));
    // The where decodes to username "lyon0001": the link must come with records in a list too, not
    // just with one fetched by id.
    const Reply byName = call("GET", "/1/objects/Score?where=%7B%22username%22%3A%22lyon0001%22%7D");
    EXPECT_EQ(byName.body["result"][0].value("watchUrl", ""), link) << byName.raw;
    EXPECT_EQ(call("GET", "/1/recordings/" + lyon).body["result"].value("watchUrl", ""), link);
    EXPECT_EQ(call("GET", "/1/code/top?city=Lyon").body["result"][0].value("watchUrl", ""), link);
}

// The parameter itself names the instance, as in Backends/WatchRoutesTest.TheTest/sqlite.
// GoogleTest takes only letters, digits and underscores there, so a new backend value must keep to
// them.
INSTANTIATE_TEST_SUITE_P(Backends, WatchRoutesTest, ::testing::Values("sqlite", "postgres"),
                         [](const auto& test) { return test.param; });

}  // namespace
}  // namespace quillow::test
