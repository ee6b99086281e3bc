/*
 * Runs the Halvern client, and the Leaderboard built on it, against a scripted HTTP peer, and
 * checks both what went out and what came back. A fixture test sets the script that answers
 * requests, issues calls that merely queue work, then calls drain() to let the shared HttpClient
 * carry it out. After that it compares the records gathered by the callbacks with the requests the
 * peer saw. Where the order of requests matters, a drain stands between the calls. Tests without
 * the fixture check the encoders, the setup and the formatting helpers with no peer at all.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>

#include "engine/net/encoding.h"
#include "engine/net/http.h"
#include "online/mod_halvern.h"
#include "online/mod_leaderboard.h"
#include "scripted_peer.h"

namespace quillow {
namespace {

using nlohmann::json;
using testing::PeerReply;
using testing::ReceivedRequest;
using testing::ScriptedPeer;

// The header tests expect this text unchanged on the wire, while the diagnostics test expects it
// nowhere in the printed output.
constexpr const char* kApiKey = "0f8fad5b-d9cb-469f-a165-70867728950e";

// A client pointed at a scripted peer; collects every record it delivers.
class HalvernTest : public ::testing::Test {
protected:
    void SetUp() override { point(peer.address()); }
    // The address does double duty: it becomes the host in the endpoint URL and is also sent as
    // the app id header. The false picks plain http, which is what the peer is addressed by.
    void point(const std::string& address) { halvern.init({address, kApiKey, false}); }

    // The callback holds a pointer to the fixture, so it may be handed to several clients and they
    // all append to the same list. Loops that reuse the fixture have to clear records themselves.
    Halvern::Callback collect() {
        return [this](const HalvernResponse& r) { records.push_back(r); };
    }
    // The limit is in milliseconds. Tests that delay or time out an answer must stay well below
    // it, or the records they check are still missing when it returns.
    void drain() { http.drain(5000); }

    // The default gives each request a plain default reply, which is enough for tests that look
    // just at what was sent.
    ScriptedPeer::Script script = [](const ReceivedRequest&) { return PeerReply{}; };
    // The lambda looks script up again for each request, so a test can replace it after the peer
    // has started. It must stay declared after script, so that script is built first and destroyed
    // last.
    ScriptedPeer peer{[this](const ReceivedRequest& r) { return script(r); }};
    engine::PlatformInfo platform;
    engine::HttpClient http;
    // It works on http and platform without owning them: tests change platform later and the
    // client sees it. Both must therefore be declared before it, so that they outlive it.
    Halvern halvern{http, platform};
    // Filled in the order the answers arrive, which need not be the order of the calls.
    std::vector<HalvernResponse> records;
};

TEST_F(HalvernTest, AnswersInReverseOrderReachTheirOwnCallbacks) {
    // The first request is held until the second has arrived, so the second is answered first.
    script = [](const ReceivedRequest& r) {
        PeerReply reply;
        // Echoing the path lets each callback prove that it got the answer to its own request.
        reply.body = json{{"result", {{"path", r.path}}}}.dump();
        // The comma joins both assignments under the one if. The count holds this reply back until
        // two requests have arrived, and the extra 100 ms lets the other answer get out ahead of
        // it.
        if (r.path == "/1/objects/Score") reply.afterRequests = 2, reply.delayMs = 100;
        return reply;
    };
    std::vector<std::string> order;
    const uint64_t first = halvern.createObject("Score", {{"score", 1}}, [&](const HalvernResponse& r) {
        order.push_back("first");
        EXPECT_EQ(r.result["path"], "/1/objects/Score");
        EXPECT_EQ(r.requestType, "objects");
    });
    const uint64_t second = halvern.run("leaderboard", {}, [&](const HalvernResponse& r) {
        order.push_back("second");
        EXPECT_EQ(r.result["path"], "/1/code/leaderboard");
        EXPECT_EQ(r.requestType, "code");
    });
    EXPECT_NE(first, second);
    // An entry stays in the queue until its answer is handled, and nothing is handled before
    // drain(), so both must still be here.
    EXPECT_EQ(halvern.requestQueue.size(), 2u);
    drain();
    // Had answers been matched by position in the queue instead of by handle, the callbacks would
    // have seen each other's path.
    EXPECT_EQ(order, (std::vector<std::string>{"second", "first"}));
    EXPECT_TRUE(halvern.requestQueue.empty());
}

TEST_F(HalvernTest, RecordsWithoutCallbackGoToTheDispatcher) {
    std::vector<HalvernResponse> dispatched;
    // Stands in for a callback: a record that finds none is delivered to this event instead.
    halvern.dispatcher.addEventListener("halvernResponse", [&](const HalvernResponse& r) { dispatched.push_back(r); });
    // A request whose queue entry is gone answers for an unknown handle.
    const uint64_t orphan = halvern.getObject("Score", "abc", collect());
    // Drops the entry together with its callback, but the request itself stays with the HttpClient
    // and is still answered.
    halvern.requestQueue.clear();
    // Push-device calls take no callback at all.
    const uint64_t push = halvern.addInstallation("token-1");
    drain();
    // Shows that the callback given to getObject was dropped along with its entry and not kept
    // elsewhere.
    EXPECT_TRUE(records.empty());
    ASSERT_EQ(dispatched.size(), 2u);
    for (const auto& r : dispatched) {
        EXPECT_EQ(r.name, "halvernResponse");
        EXPECT_FALSE(r.error.has_value());
        // The request type is kept in the queue entry. With the entry gone it falls back to NIL,
        // whereas the push call still has its entry, just without a callback, and so keeps PUSH.
        EXPECT_EQ(r.requestType, r.requestId == orphan ? Halvern::NIL : Halvern::PUSH);
    }
    // Compared as sets because the two requests are in flight together and may be answered in
    // either order.
    EXPECT_EQ(std::set<uint64_t>({dispatched[0].requestId, dispatched[1].requestId}),
              std::set<uint64_t>({orphan, push}));
}

TEST_F(HalvernTest, MapsEveryKindOfAnswer) {
    // An absent error means success, and an absent code means that the record carries none, which
    // is different from a code of 0.
    struct Case {
        int status;
        std::string body;
        json result;
        std::optional<std::string> error;
        std::optional<int64_t> code;
    };
    // The status is judged before the body: 404 and 500 fail although a result is present, and 302
    // succeeds. After that the body decides. An empty one cannot be decoded (-2), the text null
    // counts as missing output (-99), and 42 or an array is not an object (-4). An object without
    // a result succeeds with null, and an error of false is no error. The last two cases belong
    // together: 100 brackets inside a string are plain text, while 5000 really nested ones are
    // refused as undecodable.
    const std::vector<Case> cases = {
        {200, R"({"result":{"objectId":"x1"}})", {{"objectId", "x1"}}, std::nullopt, std::nullopt},
        {302, R"({"result":7})", 7, std::nullopt, std::nullopt},
        {201, R"({"other":1})", nullptr, std::nullopt, std::nullopt},
        {404, R"({"result":1})", nullptr, "Resource Not Found", 404},
        {400, "", nullptr, "Resource Not Found", 400},
        {503, "", nullptr, "Server Error - Check Logs", 503},
        {500, R"({"result":1})", nullptr, "Server Error - Check Logs", 500},
        {200, "null", nullptr, "Server output missing.  Use halvern.output()", -99},
        {200, "{not json", nullptr, "Data could not be decoded", -2},
        {200, "", nullptr, "Data could not be decoded", -2},
        {200, "42", nullptr, "Server answer is not an object", -4},
        {200, R"(["a"])", nullptr, "Server answer is not an object", -4},
        {200, R"({"error":"Username taken","errorCode":137})", nullptr, "Username taken", 137},
        {200, R"({"error":"No code"})", nullptr, "No code", std::nullopt},
        {200, R"({"error":false,"result":3})", 3, std::nullopt, std::nullopt},
        {200, R"({"result":")" + std::string(100, '[') + R"("})", std::string(100, '['), std::nullopt, std::nullopt},
        {200, "{\"result\":" + std::string(5000, '[') + std::string(5000, ']') + "}", nullptr,
         "Data could not be decoded", -2},
    };
    script = [&](const ReceivedRequest& r) {
        // The object id carries the case number: "/1/objects/Score/12" is cut after its last
        // slash, leaving "12", which selects cases[12].
        const Case& c = cases.at(std::stoul(r.path.substr(r.path.rfind('/') + 1)));
        PeerReply reply;
        reply.status = c.status;
        reply.body = c.body;
        return reply;
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i) + ": " + std::to_string(cases[i].status) + " " + cases[i].body);
        records.clear();
        halvern.getObject("Score", std::to_string(i), collect());
        drain();
        // Stops the test here on a wrong count, since the next lines index into records.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].error, cases[i].error);
        EXPECT_EQ(records[0].errorCode, cases[i].code);
        EXPECT_EQ(records[0].result, cases[i].result);
    }
}

// What a hostile server (or anyone on the plain-HTTP path) can send: every answer still gives one
// record, with texts the screens can show and codes that are whole numbers.
TEST_F(HalvernTest, HostileAnswersGiveBoundedTextsAndSaneCodes) {
    const std::string longText(200000, 'x');  // within the size cap, far beyond a line
    std::string eAcute;
    // The limit of 200 bytes falls after exactly 100 of these characters, so the expected text
    // ends on a whole character.
    for (int i = 0; i < 150; ++i) eAcute += "\xC3\xA9";  // 300 bytes of two-byte characters
    struct Case {
        std::string body;
        std::optional<std::string> error;
        std::optional<int64_t> code;
    };
    // The first three codes lie outside what int64_t can hold: 1e300, -1e19 (the minimum is about
    // -9.2e18) and 2^64-1. They are dropped while the error text is kept. 137.0 is written as a
    // fraction but is whole, so it becomes 137. Texts are cut to their first line and to 200
    // bytes, and one that is empty or just white space is replaced by a fixed sentence, so that an
    // error is never shown blank.
    const std::vector<Case> cases = {
        {R"({"error":"Bad","errorCode":1e300})", "Bad", std::nullopt},
        {R"({"error":"Bad","errorCode":-1e19})", "Bad", std::nullopt},
        {R"({"error":"Bad","errorCode":18446744073709551615})", "Bad", std::nullopt},
        {R"({"error":"Bad","errorCode":137.0})", "Bad", 137},
        {R"({"error":""})", "Server error without a message", std::nullopt},
        {R"({"error":"  \n "})", "Server error without a message", std::nullopt},
        {R"({"error":"First line\nand the rest"})", "First line", std::nullopt},
        {R"({"error":")" + longText + R"("})", std::string(200, 'x'), std::nullopt},
        {R"({"error":")" + eAcute + R"("})", eAcute.substr(0, 200), std::nullopt},
    };
    script = [&](const ReceivedRequest& r) {
        PeerReply reply;
        reply.body = cases.at(std::stoul(r.path.substr(r.path.rfind('/') + 1))).body;
        return reply;
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // The body is shortened for the trace because one of the cases is over 200,000 bytes long.
        SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i].body.substr(0, 80));
        records.clear();
        halvern.getObject("Score", std::to_string(i), collect());
        drain();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].error, cases[i].error);
        EXPECT_EQ(records[0].errorCode, cases[i].code);
    }
}

// An answer past the size the protocol needs is refused before it is parsed, and one that stops
// short of its announced length is told as such: neither is a time-out.
TEST_F(HalvernTest, OversizedAndCutOffAnswersAreToldForWhatTheyAre) {
    // Small enough that the "big" body below, 5013 bytes, goes over it while the 28 bytes of
    // "whole" stay well under.
    halvern.maxAnswerBytes = 1000;
    script = [](const ReceivedRequest& r) {
        PeerReply reply;
        if (r.path.ends_with("/big")) {
            reply.body = R"({"result":")" + std::string(5000, 'a') + R"("})";
        } else {
            reply.body = R"({"result":{"objectId":"x1"}})";
            // Announces 4000 bytes but sends 28. The announced length is itself above the cap of
            // 1000, yet the case expects "cut off", so the cap has to go by the bytes that arrive
            // and not by the announcement.
            if (r.path.ends_with("/cut")) reply.contentLength = 4000;
        }
        return reply;
    };
    // The list needs three tuples of one type, so the successful case uses an empty text and 0
    // where other tests use an absent value.
    for (const auto& [id, error, code] :
         {std::tuple{"big", "Answer too large", Halvern::kTooLarge},
          std::tuple{"cut", "Answer cut off", Halvern::kCutOff}, std::tuple{"whole", "", 0}}) {
        SCOPED_TRACE(id);
        records.clear();
        halvern.getObject("Score", id, collect());
        drain();
        ASSERT_EQ(records.size(), 1u);
        // Looks at the first character of the text: an empty string, as in "whole", means that
        // success is expected.
        if (*error) {
            EXPECT_EQ(records[0].error, error);
            EXPECT_EQ(records[0].errorCode, code);
        } else {
            EXPECT_FALSE(records[0].error);
            EXPECT_EQ(records[0].result["objectId"], "x1");
        }
    }
}

TEST_F(HalvernTest, StatusOutsideTheListedRangesIsAnError) {
    // No real server sends these; the mapping is fed directly.
    for (long status : {0L, 150L, 199L, -5L}) {
        records.clear();
        // Queues an entry by hand so that onResponse() has something to find. The number 77 has no
        // meaning beyond being the same in both places.
        halvern.requestQueue.push_back({77, "objects", collect(), {}});
        engine::HttpResponse response;
        response.status = status;
        // A perfectly good body, so the error can come from nothing but the status.
        response.body = R"({"result":1})";
        halvern.onResponse(77, response);
        ASSERT_EQ(records.size(), 1u);
        // The number is repeated in the text while the code stays the same constant for each of
        // them, so callers can test for one value.
        EXPECT_EQ(records[0].error, "Unexpected HTTP status " + std::to_string(status));
        EXPECT_EQ(records[0].errorCode, Halvern::kUnexpectedStatus);
    }
}

TEST_F(HalvernTest, NoAnswerIsTimedOut) {
    script = [](const ReceivedRequest&) {
        PeerReply reply;
        reply.never = true;
        return reply;
    };
    // Must stay below the 5 seconds of drain(), otherwise the test would stop waiting before the
    // time-out is reported.
    halvern.requestTimeoutSeconds = 1;
    halvern.getObjects("Score", {}, collect());
    // A refused connection is "no answer" as well.
    Halvern refused{http, platform};
    // A second client on the same HttpClient, so the single drain() below serves both requests.
    refused.init({"127.0.0.1:" + std::to_string(ScriptedPeer::closedPort()), kApiKey, false});
    refused.run("leaderboard", {}, collect());
    drain();  // gives up after 5 s: a time-out that was not honoured leaves the records empty
    ASSERT_EQ(records.size(), 2u);
    for (const auto& r : records) {
        // The silent peer and the refused connection give the same text and code. A caller cannot
        // tell them apart from the record.
        EXPECT_EQ(r.error, "Timed out");
        EXPECT_EQ(r.errorCode, -1);
    }
    EXPECT_TRUE(halvern.requestQueue.empty());
}

TEST_F(HalvernTest, SessionTokenFromAResultIsSentUntilCleared) {
    script = [](const ReceivedRequest& r) {
        PeerReply reply;
        // The login is the one answer with a token in its result. The others get the default
        // reply, which must leave the stored token alone.
        if (r.path == "/1/login") reply.body = R"({"result":{"sessionToken":"tok-42","objectId":"u1"}})";
        return reply;
    };
    halvern.getObject("Score", "a", collect());
    drain();
    halvern.loginUser("player@example.org", "secret", collect());
    drain();
    // The test never stores the token itself: the client picked it out of the login result while
    // handling the answer.
    EXPECT_EQ(halvern.getSessionToken(), "tok-42");
    // This call and the next are in flight together and may reach the peer in either order, which
    // does no harm because both must carry the same token.
    halvern.createObject("Score", {{"score", 3}}, collect());
    halvern.getObjects("Score", {{"limit", 1}}, collect());
    drain();
    halvern.clearSessionToken();
    halvern.getObject("Score", "b", collect());
    drain();
    const auto got = peer.received();
    ASSERT_EQ(got.size(), 5u);
    std::vector<std::string> tokens;
    for (const auto& r : got) {
        const auto it = r.headers.find("x-halvern-session-token");
        // A dash marks a request without the header, which keeps it distinct from one sent with an
        // empty token.
        tokens.push_back(it == r.headers.end() ? "-" : it->second);
    }
    // The login is the second entry and has no token, because it was sent before its own answer
    // could supply one.
    EXPECT_EQ(tokens, (std::vector<std::string>{"-", "-", "tok-42", "tok-42", "-"}));
}

// A hostile server's texts: a session token is kept only within its alphabet (a line break in it
// once became extra headers on every later request), and an object id outside its alphabet sends
// nothing (a NUL once cut the URL short); whatever goes into a path is escaped there.
TEST_F(HalvernTest, HostileTokensAndIdsNeverReachHeadersOrPaths) {
    const std::string hostileTokens[] = {
        R"("tok\r\nX-Evil: 1")", R"("tok\u0000more")", R"("a b")", R"("")", "\"" + std::string(300, 'a') + "\"",
        R"("t\u00e9")",
    };
    for (const auto& token : hostileTokens) {
        SCOPED_TRACE(token);
        // Set again in each round, so that a token wrongly accepted in one round cannot blur the
        // next.
        halvern.setSessionToken("good.0a1b-c_d");
        script = [&](const ReceivedRequest& r) {
            PeerReply reply;
            // The token is spliced in without added quotes, because the entries bring theirs.
            if (r.path == "/1/login") reply.body = R"({"result":{"sessionToken":)" + token + "}}";
            return reply;
        };
        halvern.loginUser("player@example.org", "secret", collect());
        drain();
        EXPECT_EQ(halvern.getSessionToken(), "good.0a1b-c_d");  // the last good one stays
        // The login went out before the bad token arrived, so a further request is needed to see
        // which token is used afterwards.
        halvern.createObject("Score", {{"score", 3}}, collect());
        drain();
        const auto last = peer.received().back();
        EXPECT_EQ(last.headers.count("x-evil"), 0u);
        EXPECT_EQ(last.headers.at("x-halvern-session-token"), "good.0a1b-c_d");
    }
    // The count is taken before the bad ids are tried, and it must be unchanged after them.
    const size_t sent = peer.received().size();
    // The explicit length 5 keeps the zero byte inside the string, where a plain literal would end
    // at "ab". The 33 letters are harmless one by one, so that entry tests the length limit.
    const std::string hostileIds[] = {std::string("ab\0cd", 5), "../users/me", "a/b", "a?where=1", "", "id\r\n",
                                      std::string(33, 'a')};
    for (const auto& id : hostileIds) {
        SCOPED_TRACE(id);
        records.clear();
        halvern.getObject("Score", id, collect());
        halvern.updateObject("Score", id, {{"score", 1}}, collect());
        halvern.deleteObject("Score", id, collect());
        halvern.getUser(id, collect());
        drain();
        // One record for each of the four calls above. A refused id goes through the normal
        // callback, not through an exception, so callers need just one error path.
        ASSERT_EQ(records.size(), 4u);  // each answered, as a failed request is
        for (const auto& r : records) EXPECT_TRUE(r.error.has_value());
    }
    EXPECT_EQ(peer.received().size(), sent);  // and none of them sent
    EXPECT_TRUE(halvern.requestQueue.empty());
    // A path part the game itself names stays one part, whatever it holds.
    halvern.createObject("Score/../users?x=1", {}, collect());
    drain();
    // The slashes, "?" and "=" become %2F, %3F and %3D, while the dots are unreserved and stay.
    // With its slashes escaped, ".." is no longer a path step of its own.
    EXPECT_EQ(peer.received().back().target, "/1/objects/Score%2F..%2Fusers%3Fx%3D1");
}

// Whoever builds a request, one that would change its meaning on the wire is never sent.
TEST_F(HalvernTest, TheHttpClientRefusesLineBreaksInHeadersAndControlBytesInUrls) {
    const std::string base = "http://" + peer.address() + "/1/";
    // Sets just the URL and the headers, so each request below differs from an acceptable one in a
    // single part.
    auto request = [](std::string url, std::vector<std::pair<std::string, std::string>> headers = {}) {
        engine::HttpRequest r;
        r.url = std::move(url);
        r.headers = std::move(headers);
        return r;
    };
    // The first three break the URL with a line break, a space and a zero byte. The others break a
    // header value twice and a header name once. The explicit lengths keep the zero bytes in the
    // strings.
    const std::vector<engine::HttpRequest> unsafe = {
        request(base + "a\r\nHost: x"),
        request(base + "a b"),
        request(base + std::string("a\0b", 3)),
        request(base + "a", {{"X-A", "v\r\nX-Evil: 1"}}),
        request(base + "a", {{"X-A", std::string("v\0w", 3)}}),
        request(base + "a", {{"X-A: b", "v"}}),
    };
    int failed = 0;
    for (const auto& req : unsafe) {
        // The check can be called directly and answers with a text, where empty means nothing was
        // found.
        EXPECT_FALSE(engine::unsafeRequestPart(req).empty()) << req.url;
        // Adds 1 only for a reply that is marked as an error and has status 0, so a real answer
        // from the peer would leave the count short.
        http.request(req, [&](const engine::HttpResponse& r) { failed += r.isError && r.status == 0; });
    }
    EXPECT_EQ(failed, 0);  // never from inside request()
    drain();
    // Each refusal is reported exactly once, and not until the client is driven.
    EXPECT_EQ(failed, static_cast<int>(unsafe.size()));
    EXPECT_TRUE(peer.received().empty());
}

TEST_F(HalvernTest, EveryRequestCarriesTheIdentifyingHeaders) {
    halvern.createObject("Score", {{"username", "abc12345"}}, collect());
    drain();  // one after the other, so the peer sees them in this order
    // Goes below createObject() to reach the last argument, the master key, which none of the
    // calls in the other tests passes.
    halvern.sendRequest(halvern.getEndpoint("objects/Score"), {}, Halvern::OBJECT, Halvern::POST, collect(),
                        std::string("master-1"));
    drain();
    const auto got = peer.received();
    ASSERT_EQ(got.size(), 2u);
    for (const auto& r : got) {
        // The app id is the address that was given to init() as its first field.
        EXPECT_EQ(r.headers.at("x-halvern-app-id"), peer.address());
        EXPECT_EQ(r.headers.at("x-halvern-api-key"), kApiKey);
        EXPECT_EQ(r.headers.at("content-type"), "application/json");
        EXPECT_EQ(r.method, "POST");
    }
    // The master key belongs to a single request: the one sent without it must not have the header
    // at all, not even empty.
    EXPECT_FALSE(got[0].headers.contains("x-halvern-master-key"));
    EXPECT_EQ(got[1].headers.at("x-halvern-master-key"), "master-1");
    // Bodies are parsed before they are compared, so neither spacing nor key order can fail the
    // test.
    EXPECT_EQ(json::parse(got[0].body), (json{{"username", "abc12345"}}));
}

TEST_F(HalvernTest, QueryStringEscapesTheWhereRecordAndEveryValue) {
    // The value holds a space, "&" and "=", the characters that would split the query or break the
    // request line if they were sent raw.
    const json where = {{"username", "ab cd&x=1"}};
    halvern.getObjects("Score", {{"where", where}, {"limit", 1000000}}, collect());
    drain();
    const auto got = peer.received();
    ASSERT_EQ(got.size(), 1u);
    const ReceivedRequest& r = got[0];
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, "/1/objects/Score");
    EXPECT_EQ(r.body, r.query);  // the query text travels as the body as well
    EXPECT_EQ(r.query.find(' '), std::string::npos);
    std::map<std::string, std::string> pairs;
    size_t start = 0;
    // With "limit=1000000&where=..." the first "&" is at 13, so the first pair is characters 0 to
    // 12 and the next search starts at 14. For the last pair find() gives npos, min() turns that
    // into the length, and start ends up one past it, which stops the loop.
    while (start <= r.query.size()) {
        const size_t end = std::min(r.query.find('&', start), r.query.size());
        const std::string pair = r.query.substr(start, end - start);
        pairs[pair.substr(0, pair.find('='))] = pair.substr(pair.find('=') + 1);
        start = end + 1;
    }
    ASSERT_EQ(pairs.size(), 2u);  // the "&" and "=" inside the name added no pairs
    EXPECT_EQ(pairs["limit"], "1000000");
    // A space has to travel as %20, not as "+".
    EXPECT_NE(pairs["where"].find("%20"), std::string::npos);
    // The full round trip: undoing the escapes must give JSON equal to the original record.
    // value() throws if the escaping is broken, which fails the test as well.
    EXPECT_EQ(json::parse(engine::urlUnescape(pairs["where"]).value()), where);
}

TEST_F(HalvernTest, EmptyQueryGivesATrailingQuestionMark) {
    EXPECT_EQ(Halvern::buildQueryParams(json::object()), "");
    // A null query is treated like an empty object, not refused.
    halvern.getObjects("ScoreMulti", nullptr, collect());
    drain();
    ASSERT_EQ(peer.received().size(), 1u);
    // Compares target and not path, because path would not show the question mark.
    EXPECT_EQ(peer.received()[0].target, "/1/objects/ScoreMulti?");
}

TEST_F(HalvernTest, ObjectOperationsUseTheirPathsAndMethods) {
    halvern.createObject("Score", {{"score", 1}}, collect());
    drain();
    halvern.getObject("Score", "id7", collect());
    drain();
    halvern.updateObject("Score", "id7", {{"score", 9}}, collect());
    drain();
    halvern.deleteObject("ScoreMulti", "id8", collect());
    drain();
    // Unlike the calls before it, this one goes to the server code endpoint and names its action
    // in the body.
    halvern.getObjectCount(nullptr, collect());
    drain();
    const auto got = peer.received();
    ASSERT_EQ(got.size(), 5u);
    // Calls without data of their own, the GET and the DELETE, still send an empty JSON object as
    // their body. That is why each body below can be parsed.
    const std::vector<std::tuple<std::string, std::string, json>> expected = {
        {"POST", "/1/objects/Score", {{"score", 1}}},
        {"GET", "/1/objects/Score/id7", json::object()},
        {"PUT", "/1/objects/Score/id7", {{"score", 9}}},
        {"DELETE", "/1/objects/ScoreMulti/id8", json::object()},
        {"POST", "/1/code/leaderboard", {{"action", "getObjectCount"}}},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(got[i].method, std::get<0>(expected[i]));
        EXPECT_EQ(got[i].target, std::get<1>(expected[i]));
        EXPECT_EQ(json::parse(got[i].body), std::get<2>(expected[i]));
    }
    EXPECT_EQ(records.size(), 5u);
}

TEST_F(HalvernTest, PasswordsTravelAsBase64) {
    // The password has 6 bytes and so encodes without padding. The next call uses 5 bytes to get
    // the padded form.
    halvern.registerUser({{"email", "a@b.c"}, {"password", "foobar"}}, collect());
    drain();
    halvern.loginUser("a@b.c", "fooba", collect());
    drain();
    // Without a password the first argument is no longer taken as an email address but sent as
    // fb_id.
    halvern.loginUser("fb-123", std::nullopt, collect());
    drain();
    const auto got = peer.received();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].target, "/1/users");
    EXPECT_EQ(json::parse(got[0].body)["password"], "Zm9vYmFy");
    EXPECT_EQ(got[1].path, "/1/login");
    // "fooba" encodes to "Zm9vYmE=", and since it travels in a query its "=" is escaped once more
    // to %3D.
    EXPECT_NE(got[1].query.find("password=Zm9vYmE%3D"), std::string::npos);
    EXPECT_NE(got[1].query.find("email=a%40b.c"), std::string::npos);
    // Compares the whole query, which also proves that no email or empty password is sent along.
    EXPECT_EQ(got[2].query, "fb_id=fb-123");
}

TEST(Base64, MatchesTheStandardVectors) {
    // The lengths 0 to 6 cover each padding case twice. The last vector adds bytes above 127 and a
    // zero byte: ff fe 00 splits into the six-bit values 63, 63, 56 and 0, giving "//4A".
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xff\xfe\0", 3), "//4A"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(engine::base64Encode(plain), encoded);
        EXPECT_EQ(engine::base64Decode(encoded), plain);
    }
    // In order: a length that is no multiple of four, data after the padding, one symbol that is
    // too short for a byte, a character outside the alphabet, and padding at the start. The
    // decoder must refuse the whole text and not return the part it could read.
    for (const char* broken : {"Zg=", "Zg=a", "Z===", "Zm9v!A==", "=Zm9"}) {
        EXPECT_FALSE(engine::base64Decode(broken).has_value()) << broken;
    }
}

TEST(UrlEscape, KeepsOnlyUnreservedCharacters) {
    // Escaping works on bytes, so the two-byte letter becomes two escapes. A "%" is escaped too,
    // as %25, without which unescaping could not give back the original.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"abc-._~XYZ09", "abc-._~XYZ09"},   {"a b", "a%20b"},           {"k=v&x", "k%3Dv%26x"},
        {"{\"a\":1}", "%7B%22a%22%3A1%7D"}, {"S\xC3\xA3o", "S%C3%A3o"}, {"50%/+", "50%25%2F%2B"},
    };
    for (const auto& [plain, escaped] : cases) {
        EXPECT_EQ(engine::urlEscape(plain), escaped);
        EXPECT_EQ(engine::urlUnescape(escaped), plain);
    }
    // An escape cut short and one that is not hexadecimal give no value at all, so callers have to
    // check before using the result.
    EXPECT_FALSE(engine::urlUnescape("%4").has_value());
    EXPECT_FALSE(engine::urlUnescape("%zz").has_value());
}

TEST(HalvernSetup, EndpointFollowsTheHttpsFlag) {
    engine::HttpClient http;
    engine::PlatformInfo platform;
    Halvern halvern{http, platform};
    // The endpoint before init() has no scheme and no host, so init() has to come before the first
    // request.
    EXPECT_EQ(halvern.endpoint, "halvern/1/");
    halvern.init({"10.0.0.5", kApiKey, true});
    EXPECT_EQ(halvern.getEndpoint("objects/Score"), "https://10.0.0.5/1/objects/Score");
    // A second init() on the same client replaces the endpoint completely, scheme included.
    halvern.init({"10.0.0.5:8080", kApiKey, false});
    EXPECT_EQ(halvern.getEndpoint("code/leaderboard"), "http://10.0.0.5:8080/1/code/leaderboard");
    EXPECT_EQ(halvern.apiKey, kApiKey);
    // The setter returns the token, which lets a caller use it at once.
    EXPECT_EQ(halvern.setSessionToken("t"), "t");
}

TEST(HalvernSetup, PlatformNames) {
    engine::HttpClient http;
    engine::PlatformInfo platform;
    Halvern halvern{http, platform};
    for (const auto& [name, expected] : std::vector<std::pair<std::string, std::string>>{
             {"Android", "android"}, {"iPhone OS", "ios"}, {"Win", "unknown"}, {"", "unknown"}}) {
        // Changed after the client was built, and the client must see the new name. It therefore
        // reads platform at each call and keeps no early copy.
        platform.platformName = name;
        EXPECT_EQ(halvern.getPlatform(), expected);
    }
}

TEST(HalvernSetup, IsoDatesAreUtc) {
    EXPECT_EQ(Halvern::timestampToISODate(0), "1970-01-01T00:00:00Z");
    // 1700000000 is 19675 whole days plus 80000 seconds, and 80000 seconds are 22:13:20.
    EXPECT_EQ(Halvern::timestampToISODate(1700000000), "2023-11-14T22:13:20Z");
    // Exactly 11016 days, which lands on 29 February of a century year that is a leap year.
    EXPECT_EQ(Halvern::timestampToISODate(951782400), "2000-02-29T00:00:00Z");
    // The result without an argument is not fixed, so only its length is checked: ten characters
    // of date, T, eight of time and Z.
    EXPECT_EQ(Halvern::timestampToISODate().size(), 20u);
}

TEST(HalvernSetup, TableListsSortedKeysWithNestedIndent) {
    // "b" is written before "a" on purpose, since the table must come out sorted at each level.
    const json record = {{"name", "halvernResponse"}, {"result", {{"b", 2}, {"a", {{"x", true}}}}}, {"errorCode", 5}};
    // A nested object puts its key alone on a line and indents its members by three more spaces,
    // so x at the third level has six.
    EXPECT_EQ(Halvern::formatTable(record),
              "errorCode: 5\n"
              "name: halvernResponse\n"
              "result:\n"
              "   a:\n"
              "      x: true\n"
              "   b: 2\n");
}

TEST(HalvernSetup, MimeTypesInTheirOrder) {
    // The order of the checks shows in "a.txt.png": the text ending is found inside the name and
    // wins over the image one at the end. "notes.TXT" shows that case does not matter, and an
    // unlisted type gives no value, not a default.
    const std::vector<std::pair<std::string, std::optional<std::string_view>>> cases = {
        {"notes.TXT", Halvern::TEXT}, {"a.jpeg", Halvern::JPG},     {"card.png", Halvern::PNG},
        {"clip.mov", Halvern::MOV},   {"clip.m4v", Halvern::M4V},   {"clip.mp4", Halvern::MP4},
        {"x.zip", Halvern::ZIP},      {"x.docx", Halvern::DOC},     {"x.xlsx", Halvern::XLS},
        {"x.pdf", Halvern::PDF},      {"a.txt.png", Halvern::TEXT}, {"song.mp3", std::nullopt},
    };
    for (const auto& [file, type] : cases) EXPECT_EQ(Halvern::getMimeType(file), type) << file;
}

TEST_F(HalvernTest, MissingRequiredArgumentsAreRefusedBeforeSending) {
    // Passes just when the call throws std::invalid_argument with exactly this text. An exception
    // of another type is not caught here and fails the whole test.
    const auto refuses = [](const std::function<void()>& call, const std::string& text) {
        try {
            call();
            ADD_FAILURE() << "no refusal for: " << text;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), text);
        }
    };
    // The fixture starts without a session token, so the five calls below must all stop at this
    // check.
    const std::string session = "Session token required. Log in.";
    refuses([&] { halvern.updateUser({{"a", 1}}, collect()); }, session);
    refuses([&] { halvern.logoutUser(collect()); }, session);
    refuses([&] { halvern.getMe(collect()); }, session);
    refuses([&] { halvern.linkUserDevice("t", "a", collect()); }, session);
    refuses([&] { halvern.unlinkUserDevice("t", "a", collect()); }, session);
    refuses([&] { halvern.requestPassword("", collect()); }, "Email address missing.");
    // Another field is present, so it is the missing filename that is noticed, not an empty table.
    refuses([&] { halvern.uploadFile({{"baseDir", "/tmp"}}, collect()); }, "A filename is required in the meta table");
    refuses([&] { halvern.addEvent("level", "", collect()); }, "addEvent(): Requires eventType and eventTag");
    refuses([&] { halvern.removeEvent("", "t", collect()); }, "removeEvent(): Requires eventType and eventTag");
    refuses([&] { halvern.dropEventTag("e", "", collect()); }, "dropEventTag(): Requires eventType and eventTag");
    EXPECT_TRUE(halvern.requestQueue.empty());
    // Both queues are checked: the refusal has to come before the client notes the request and
    // before the HttpClient gets it.
    EXPECT_EQ(http.pending(), 0u);
}

TEST_F(HalvernTest, SessionCallsUseTheTokenInTheirPath) {
    halvern.setSessionToken("s1");
    halvern.updateUser({{"nick", "x"}}, collect());
    halvern.linkUserDevice("dev", "alias", collect());
    drain();
    halvern.getMe(collect());
    drain();
    auto got = peer.received();
    ASSERT_EQ(got.size(), 3u);
    // The first two calls were in flight together, so their order is not fixed. Sorting by body
    // settles it, as {"action" comes before {"nick". getMe() was sent after a drain and is surely
    // third.
    std::sort(got.begin(), got.begin() + 2, [](auto& a, auto& b) { return a.body < b.body; });
    EXPECT_EQ(got[0].method, "PUT");
    EXPECT_EQ(got[0].path, "/1/users/s1");
    // The platform is "unknown" because the fixture leaves the platform name unset.
    EXPECT_EQ(json::parse(got[0].body), (json{{"action", "adddevice"},
                                              {"devicePlatform", "unknown"},
                                              {"deviceToken", "dev"},
                                              {"pushbotsAction", "alias"}}));
    EXPECT_EQ(json::parse(got[1].body), (json{{"nick", "x"}}));
    // getMe() needs a token to be allowed, yet its path says "me" and not the token. Its empty
    // query leaves the trailing question mark.
    EXPECT_EQ(got[2].target, "/1/users/me?");
}

TEST_F(HalvernTest, AnalyticsSendTheDeviceInfo) {
    // Set after the client was built, so the event must pick up the values at the time of the
    // call.
    platform.platformName = "Android";
    platform.model = "Pixel";
    halvern.addEvent("level", "won", collect());
    drain();
    const auto got = peer.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].path, "/1/analytics/event");
    EXPECT_EQ(json::parse(got[0].body), (json{{"deviceType", "android"},
                                              {"appName", halvern.appName},
                                              {"appVersion", halvern.appVersion},
                                              {"deviceModel", "Pixel"},
                                              {"event", "level"},
                                              {"tag", "won"}}));
}

TEST_F(HalvernTest, UploadSendsTheFileBytesWithItsType) {
    // The peer's port is part of the name, which keeps test processes running at the same time out
    // of each other's directories.
    const auto dir = std::filesystem::temp_directory_path() / ("quillow-upload-" + std::to_string(peer.port()));
    std::filesystem::create_directories(dir);
    const std::string bytes(200000, 'p');
    // The stream is a temporary, closed at the end of this statement, so the whole file is on disk
    // before the upload starts.
    std::ofstream(dir / "card.png", std::ios::binary) << bytes;
    // Set only to show that an upload leaves it out, unlike the object calls.
    halvern.setSessionToken("never-on-uploads");
    std::vector<HalvernProgress> progress;
    const auto handle = halvern.uploadFile({{"filename", "card.png"}, {"baseDir", dir.string()}, {"destDir", "cards"}},
                                           collect(), [&](const HalvernProgress& p) { progress.push_back(p); });
    ASSERT_TRUE(handle.has_value());
    drain();
    // Not removed before the drain, so the file exists for as long as the upload runs.
    std::filesystem::remove_all(dir);
    const auto got = peer.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "PUT");
    // The path is built from destDir alone, and the file name travels in a header of its own.
    EXPECT_EQ(got[0].path, "/1/files/cards");
    EXPECT_EQ(got[0].headers.at("content-type"), "image/png");
    EXPECT_EQ(got[0].headers.at("filename"), "card.png");
    EXPECT_EQ(got[0].headers.at("x-halvern-api-key"), kApiKey);
    EXPECT_FALSE(got[0].headers.contains("x-halvern-session-token"));
    EXPECT_EQ(got[0].body, bytes);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].requestType, "files");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().name, "halvernProgress");
    EXPECT_EQ(progress.back().requestId, *handle);
    // The last progress report must cover the whole file. The count is a double, and 200000 is
    // held exactly, so comparing for equality is sound.
    EXPECT_EQ(progress.back().bytesTransferred, double(bytes.size()));
}

TEST_F(HalvernTest, UploadOfAnUnknownTypeOrMissingFileSendsNothing) {
    std::vector<std::string> printed;
    // Replaces the client's output so that the messages can be compared.
    halvern.print = [&](const std::string& s) { printed.push_back(s); };
    // This kind of refusal neither throws nor makes a record: the caller sees an empty handle, and
    // the reason is only printed.
    EXPECT_FALSE(halvern.uploadFile({{"filename", "song.mp3"}}, collect()).has_value());
    EXPECT_FALSE(halvern.uploadFile({{"filename", "absent.png"}, {"baseDir", "/nonexistent"}}, collect()).has_value());
    drain();
    EXPECT_TRUE(peer.received().empty());
    EXPECT_TRUE(halvern.requestQueue.empty());
    EXPECT_EQ(printed, (std::vector<std::string>{"Content type not supported", "File could not be read: absent.png"}));
}

// Alerts that keep what they were asked to show.
class RecordingAlerts : public engine::Alerts {
public:
    // The handler for the pressed button is ignored, so code that waits for an answer to the alert
    // would wait forever with this class.
    void showAlert(const std::string& title, const std::string& text, const std::vector<std::string>& buttons,
                   std::function<void(int)>) override {
        shown.push_back({title, text, buttons});
    }
    bool press(const std::string&) override { return false; }
    // Nothing is ever taken off the list, so this stays true from the first alert on.
    bool isShowing() const override { return !shown.empty(); }
    struct Shown {
        std::string title, text;
        std::vector<std::string> buttons;
    };
    std::vector<Shown> shown;
};

TEST_F(HalvernTest, DiagnosticsNeverShowTheApiKey) {
    RecordingAlerts alerts;
    // The fixture's client was built without alerts, so a second one is needed, sharing the same
    // HttpClient.
    Halvern noisy{http, platform, &alerts};
    noisy.init({peer.address(), kApiKey, false});
    std::string printed;
    noisy.print = [&](const std::string& s) { printed += s + "\n"; };
    noisy.showJSON = noisy.showStatus = noisy.showAlert = true;
    script = [](const ReceivedRequest& r) {
        PeerReply reply;
        // A hostile or careless server echoing the key back.
        reply.body = r.path == "/1/code/leaderboard"
                         ? json{{"error", std::string("bad key ") + kApiKey}, {"errorCode", 9}}.dump()
                         : json{{"result", {{"echo", kApiKey}}}}.dump();
        return reply;
    };
    noisy.run("leaderboard", {}, collect());
    // Draining between the two calls fixes the order of the alerts: the error first, the success
    // second.
    drain();
    noisy.getObject("Score", "a", collect());
    drain();
    EXPECT_EQ(printed.find(kApiKey), std::string::npos);
    // Guards against a hollow pass, since the key would also be missing if nothing had been
    // printed at all.
    EXPECT_NE(printed.find("requestType: code"), std::string::npos);
    EXPECT_NE(printed.find("********"), std::string::npos);
    ASSERT_EQ(alerts.shown.size(), 2u);
    EXPECT_EQ(alerts.shown[0].title, "Halvern!");
    // Only the key is masked and the text around it stays readable: "bad key " is followed by
    // eight stars in place of the key.
    EXPECT_EQ(alerts.shown[0].text, "error: bad key ********\nerrorCode: 9");
    EXPECT_EQ(alerts.shown[0].buttons, std::vector<std::string>{"OK"});
    EXPECT_EQ(alerts.shown[1].text, "Success");
    // The records themselves are the caller's, unmasked.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].result["echo"], kApiKey);
}

TEST_F(HalvernTest, ClientGoneBeforeTheAnswerRunsNoCallback) {
    script = [](const ReceivedRequest&) {
        PeerReply reply;
        // Long enough for the client to be destroyed while its requests are still unanswered.
        reply.delayMs = 100;
        return reply;
    };
    // Declared outside the block so that a callback running too late would still write to a live
    // variable and be noticed.
    bool called = false;
    {
        Halvern shortLived{http, platform};
        shortLived.init({peer.address(), kApiKey, false});
        shortLived.createObject("Score", {}, [&](const HalvernResponse&) { called = true; });
        shortLived.getObject("Score", "x", [&](const HalvernResponse&) { called = true; });
        shortLived.requestQueue.clear();  // out of the queue, yet still in flight
        // Queued after the clear, so at destruction one request has a queue entry and two have
        // none. Cancelling by walking the queue alone would miss those two.
        shortLived.run("leaderboard", {}, [&](const HalvernResponse&) { called = true; });
        // Lets the HttpClient begin its work once, so the requests are under way and not just
        // waiting when the client goes.
        http.poll();
    }
    // Checked before the drain: the destructor itself must have withdrawn the requests, not some
    // later answer.
    EXPECT_EQ(http.pending(), 0u);
    drain();
    EXPECT_FALSE(called);
}

TEST_F(HalvernTest, LeaderboardSendsItsRecords) {
    platform.platformName = "iPhone OS";
    Leaderboard leaderboard;
    leaderboard.init(halvern);
    const json opts = {{"limit", 5}};
    // Each call is paired with the exact body it must send. The filters go under "query", where
    // greater and less use the $gt and $lt operators and equal is the bare value. Options are
    // merged in beside it, and null options add nothing. Plain getScores() also adds limit_fields,
    // which the filtered calls do not. addScore() fills in the mapped platform name, "ios" here,
    // while getScoresByPlatform() sends its argument as given.
    const std::vector<std::pair<std::function<void()>, json>> cases = {
        {[&] { leaderboard.addUser("abc12345", "pw", collect()); },
         {{"action", "addUser"}, {"username", "abc12345"}, {"password", "pw"}}},
        {[&] { leaderboard.getUser("abc12345", "pw", collect()); },
         {{"action", "getUser"}, {"username", "abc12345"}, {"password", "pw"}}},
        {[&] { leaderboard.getObjectCount(nullptr, collect()); }, {{"action", "getObjectCount"}}},
        {[&] { leaderboard.addScore("o1", 120, collect()); },
         {{"action", "addScore"}, {"objectId", "o1"}, {"score", 120}, {"platform", "ios"}}},
        {[&] { leaderboard.getScores(opts, collect()); },
         {{"limit", 5}, {"limit_fields", {{"userId", 0}, {"objectId", 0}}}, {"action", "getScores"}}},
        {[&] { leaderboard.getScoresByUsername("abc12345", nullptr, collect()); },
         {{"query", {{"username", "abc12345"}}}, {"action", "getScores"}}},
        {[&] { leaderboard.getScoresByUserId("u9", opts, collect()); },
         {{"limit", 5}, {"query", {{"userId", "u9"}}}, {"action", "getScores"}}},
        {[&] { leaderboard.getScoresByPlatform("Android", nullptr, collect()); },
         {{"query", {{"platform", "Android"}}}, {"action", "getScores"}}},
        {[&] { leaderboard.getScoresByCountry("DE", nullptr, collect()); },
         {{"query", {{"country", "DE"}}}, {"action", "getScores"}}},
        {[&] { leaderboard.getScoresGreater(10, nullptr, collect()); },
         {{"query", {{"score", {{"$gt", 10}}}}}, {"action", "getScores"}}},
        {[&] { leaderboard.getScoresLess(10, nullptr, collect()); },
         {{"query", {{"score", {{"$lt", 10}}}}}, {"action", "getScores"}}},
        {[&] { leaderboard.getScoresEqual(10, nullptr, collect()); },
         {{"query", {{"score", 10}}}, {"action", "getScores"}}},
    };
    for (const auto& [call, body] : cases) {
        call();
        // Draining after each call makes the order at the peer match the order of the cases, which
        // the index below relies on.
        drain();
    }
    const auto got = peer.received();
    ASSERT_EQ(got.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(got[i].target, "/1/code/leaderboard");
        EXPECT_EQ(json::parse(got[i].body), cases[i].second) << "case " << i;
    }
    EXPECT_EQ(records.size(), cases.size());
}

TEST(LeaderboardSetup, RefusesCallsBeforeInit) {
    Leaderboard leaderboard;
    // Without init() there is no client to send through, so the call must throw and not quietly do
    // nothing.
    EXPECT_THROW(leaderboard.getScores(nullptr, {}), std::logic_error);
}

}  // namespace
}  // namespace quillow
