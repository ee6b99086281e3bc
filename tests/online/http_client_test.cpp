/*
 * Runs the HTTP client, the socket connectivity probe and a headless engine against a scripted
 * peer on loopback, and checks both ends of each exchange. A test queues requests or probes, then
 * pumps them with drain(), poll() or engine frames, and the callbacks fill local variables that
 * are checked afterwards. Those locals are captured by reference, so they have to stay alive until
 * the pumping is over. The peer is declared ahead of the client that talks to it, so it is
 * destroyed after that client.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "engine/core/clock.h"
#include "engine/core/log.h"
#include "engine/core/trace.h"
#include "engine/engine.h"
#include "engine/net/connectivity.h"
#include "engine/net/http.h"
#include "scripted_peer.h"

namespace quillow {
namespace {

using testing::PeerReply;
using testing::ReceivedRequest;
using testing::ScriptedPeer;

// A single PUT is followed all the way round: the answer as the callback sees it, the request as
// the peer recorded it, and the line left in the trace.
TEST(HttpClient, DeliversStatusBodyAndLowerCasedHeaders) {
    ScriptedPeer peer([](const ReceivedRequest&) {
        PeerReply reply;
        reply.status = 201;
        reply.body = "made";
        // The padding round v1 must be trimmed away, and the two Set-Cookie values must end up
        // under one key, joined in sending order as "a=1, b=2".
        reply.headers = {{"X-Custom-Thing", "  v1 "}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}};
        return reply;
    });
    engine::Clock clock(true, 0);
    engine::Trace trace(clock);
    trace.keepInMemory(true);
    engine::HttpClient http(&trace);
    std::vector<engine::HttpResponse> got;
    engine::HttpRequest req;
    req.method = "PUT";
    req.url = "http://" + peer.address() + "/1/objects/Score/x?limit=2";
    req.headers = {{"X-Halvern-API-KEY", "secret-key"}};
    req.body = "{\"score\":3}";
    http.request(req, [&](const engine::HttpResponse& r) { got.push_back(r); });
    // A request counts as pending from the moment request() returns, before anything has been
    // pumped.
    EXPECT_EQ(http.pending(), 1u);
    http.drain(5000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].isError);
    EXPECT_EQ(got[0].status, 201);
    EXPECT_EQ(got[0].body, "made");
    EXPECT_EQ(got[0].headers.at("x-custom-thing"), "v1");
    EXPECT_EQ(got[0].headers.at("set-cookie"), "a=1, b=2");
    // The script sets no length, so the peer announces that of the body: "made" is 4 bytes.
    EXPECT_EQ(got[0].headers.at("content-length"), "4");

    const auto sent = peer.received();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "PUT");
    EXPECT_EQ(sent[0].target, "/1/objects/Score/x?limit=2");
    EXPECT_EQ(sent[0].body, "{\"score\":3}");
    // With an Expect: 100-continue header a sender may hold its body back for an interim answer,
    // so the client must not send one.
    EXPECT_FALSE(sent[0].headers.contains("expect"));

    ASSERT_EQ(trace.lines().size(), 1u);
    EXPECT_EQ(trace.lines()[0]["event"], "http");
    EXPECT_EQ(trace.lines()[0]["method"], "PUT");
    EXPECT_EQ(trace.lines()[0]["url"], req.url);
    // The whole line is searched in its serialised form, so the key would be found under whatever
    // field it had slipped into.
    EXPECT_EQ(trace.lines()[0].dump().find("secret-key"), std::string::npos);
}

// The method is left unset, so this also fixes GET as the default, even for a request that carries
// a body.
TEST(HttpClient, GetSendsABodyOnlyWhenGivenOne) {
    ScriptedPeer peer([](const ReceivedRequest&) { return PeerReply{}; });
    engine::HttpClient http;
    for (const std::string body : {"", "a=1"}) {
        engine::HttpRequest req;
        req.url = "http://" + peer.address() + "/q";
        req.body = body;
        http.request(req, {});
    }
    http.drain(5000);
    auto sent = peer.received();
    ASSERT_EQ(sent.size(), 2u);
    // Both requests are under way together and may arrive in either order. Sorting by body puts
    // the empty one at index 0 and "a=1" at index 1.
    std::sort(sent.begin(), sent.end(), [](auto& a, auto& b) { return a.body < b.body; });
    for (const auto& r : sent) EXPECT_EQ(r.method, "GET");
    // No content-length header at all means no body was announced, which differs from announcing
    // one of zero bytes.
    EXPECT_FALSE(sent[0].headers.contains("content-length"));
    EXPECT_EQ(sent[1].body, "a=1");
}

// Both callbacks add to one counter with different weights, so the total tells who answered: 1 is
// the kept request alone, 100 the cancelled one alone, 101 both.
TEST(HttpClient, CancelledRequestNeverCallsBack) {
    ScriptedPeer peer([](const ReceivedRequest&) {
        PeerReply reply;
        // The delay leaves time for the cancel to come before the answer.
        reply.delayMs = 50;
        return reply;
    });
    engine::HttpClient http;
    int calls = 0;
    engine::HttpRequest req;
    req.url = "http://" + peer.address() + "/slow";
    const uint64_t cancelled = http.request(req, [&](const engine::HttpResponse&) { calls += 100; });
    http.request(req, [&](const engine::HttpResponse&) { calls += 1; });
    http.poll();
    http.cancel(cancelled);
    http.cancel(cancelled);  // twice, and unknown handles, are harmless
    http.cancel(987654);
    // The count drops at the cancel itself, without another poll, and the repeated and unknown
    // cancels leave the second request alone.
    EXPECT_EQ(http.pending(), 1u);
    http.drain(5000);
    EXPECT_EQ(calls, 1);
}

// A time-out, a refused connection and an unsupported scheme all reach the ordinary callback, with
// an error text and an empty body.
TEST(HttpClient, NetworkFailuresAndTimeOutsAreTold) {
    ScriptedPeer peer([](const ReceivedRequest&) {
        PeerReply reply;
        reply.never = true;
        return reply;
    });
    engine::HttpClient http;
    std::vector<engine::HttpResponse> got;
    engine::HttpRequest slow;
    slow.url = "http://" + peer.address() + "/never";
    // Half a second is far below the 5000 ms given to drain(), so the request's own limit is what
    // ends it.
    slow.timeoutSeconds = 0.5;
    engine::HttpRequest refused;
    refused.url = "http://127.0.0.1:" + std::to_string(ScriptedPeer::closedPort()) + "/";
    engine::HttpRequest notHttp;
    notHttp.url = "file:///etc/passwd";  // only http and https are spoken
    for (const auto& req : {slow, refused, notHttp}) {
        http.request(req, [&](const engine::HttpResponse& r) { got.push_back(r); });
    }
    http.drain(5000);
    ASSERT_EQ(got.size(), 3u);
    int timedOut = 0;
    for (const auto& r : got) {
        EXPECT_TRUE(r.isError);
        EXPECT_FALSE(r.errorText.empty());
        EXPECT_TRUE(r.body.empty());
        // The flag adds 0 or 1, so the sum counts the answers marked as timed out; the refused and
        // file requests must not be.
        timedOut += r.timedOut;
    }
    EXPECT_EQ(timedOut, 1);
    EXPECT_TRUE(got.back().timedOut);  // the other two fail at once
}

// The callback calls request() on the client that is delivering to it. The client must cope with
// new work at that point, and drain() must go on until that work is answered too.
TEST(HttpClient, CallbackMayStartTheNextRequest) {
    ScriptedPeer peer([](const ReceivedRequest& r) {
        PeerReply reply;
        reply.body = r.path;
        return reply;
    });
    engine::HttpClient http;
    std::vector<std::string> bodies;
    engine::HttpRequest req;
    req.url = "http://" + peer.address() + "/one";
    http.request(req, [&](const engine::HttpResponse& r) {
        bodies.push_back(r.body);
        engine::HttpRequest next;
        next.url = "http://" + peer.address() + "/two";
        http.request(next, [&](const engine::HttpResponse& r2) { bodies.push_back(r2.body); });
    });
    http.drain(5000);
    EXPECT_EQ(bodies, (std::vector<std::string>{"/one", "/two"}));
}

TEST(Connectivity, ProbeConnectsToTheAddressAndAnswersOnPoll) {
    ScriptedPeer peer([](const ReceivedRequest&) { return PeerReply{}; });
    // The 80 is a fallback for addresses without a port. This address names one, so port() gives
    // the peer's.
    engine::SocketConnectivity up(peer.address(), 80, 2);
    EXPECT_EQ(up.host(), "127.0.0.1");
    EXPECT_EQ(up.port(), peer.port());
    engine::SocketConnectivity down("127.0.0.1:" + std::to_string(ScriptedPeer::closedPort()), 80, 2);
    std::vector<std::pair<std::string, bool>> answers;
    // Two checks wait on the same probe object, and each must get its own answer.
    up.check([&](bool online) { answers.emplace_back("up", online); });
    up.check([&](bool online) { answers.emplace_back("up", online); });
    down.check([&](bool online) { answers.emplace_back("down", online); });
    EXPECT_TRUE(answers.empty());  // never from inside check()
    // The loop ends after 500 rounds of 10 ms, about five seconds, so a probe that stays silent
    // fails the comparison below and does not hang the run.
    for (int i = 0; i < 500 && (up.pending() > 0 || down.pending() > 0); ++i) {
        up.poll();
        down.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Which probe answers first depends on timing, so the answers are sorted before they are
    // compared.
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers, (std::vector<std::pair<std::string, bool>>{{"down", false}, {"up", true}, {"up", true}}));
}

// The player sees "No internet connection"; the log has the real reason, once while it stays the same.
TEST(Connectivity, AFailedProbeLogsItsReasonOnce) {
    const std::string address = "127.0.0.1:" + std::to_string(ScriptedPeer::closedPort());
    engine::SocketConnectivity down(address, 80, 2);
    engine::LogCapture capture;
    int answers = 0;
    for (int round = 0; round < 2; ++round) {
        // An offline answer adds 1 and an online one 100, so a total of 2 means two offline
        // answers.
        down.check([&](bool online) { answers += online ? 100 : 1; });
        for (int i = 0; i < 500 && down.pending() > 0; ++i) {
            down.poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    const std::string log = capture.text();
    EXPECT_EQ(answers, 2);
    const std::string line = "score server " + address + ": Connection refused";
    const auto first = log.find(line);
    EXPECT_NE(first, std::string::npos) << log;
    // If the first search found nothing, first + 1 wraps round to 0 and this one simply searches
    // the whole log again.
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "logged twice: " << log;
}

// Only parsing is tested, as check() is not called. A bare "::1" is all host, so an IPv6 address
// needs brackets to carry a port, and 99999, above the highest port 65535, gives way to the
// default 80.
TEST(Connectivity, AddressForms) {
    const std::vector<std::tuple<std::string, std::string, int>> cases = {
        {"10.1.2.3", "10.1.2.3", 80}, {"10.1.2.3:8080", "10.1.2.3", 8080},      {"[::1]:9000", "::1", 9000},
        {"::1", "::1", 80},           {"example.org:99999", "example.org", 80},
    };
    for (const auto& [address, host, port] : cases) {
        engine::SocketConnectivity probe(address, 80, 0.1);
        EXPECT_EQ(probe.host(), host) << address;
        EXPECT_EQ(probe.port(), port) << address;
    }
}

// Headless runs hold the virtual clock while a request is on its way: however long the server
// takes in real time, its answer arrives at the same game time, so runs repeat exactly.
TEST(HeadlessNetwork, AnswersArriveAtTheSameGameTimeHoweverSlowTheServer) {
    // Returns the game time at which the answer arrived, or -1 if none came within 2000 frames.
    auto answeredAt = [](int delayMs, bool hold) {
        ScriptedPeer peer([delayMs](const ReceivedRequest&) {
            PeerReply r;
            r.delayMs = delayMs;
            return r;
        });
        engine::EngineConfig cfg;
        cfg.headless = true;
        cfg.render = false;
        cfg.holdClockForNetwork = hold;
        engine::Engine eng(cfg);
        eng.runFor(100);
        double at = -1;
        engine::HttpRequest req;
        req.url = "http://" + peer.address() + "/x";
        eng.http.request(req, [&](const engine::HttpResponse&) { at = eng.clock.now(); });
        for (int i = 0; i < 2000 && at < 0; ++i) {
            eng.frame();
            // Without the hold nothing makes a frame wait. At 1 ms or more each, 2000 frames last
            // at least two seconds, well past the 250 ms delay.
            if (!hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // frames take real time
        }
        return at;
    };
    const double fast = answeredAt(0, true);
    EXPECT_GT(fast, 0);
    EXPECT_DOUBLE_EQ(answeredAt(250, true), fast);
    EXPECT_GT(answeredAt(250, false), fast + 100) << "without the hold, game time runs ahead of the network";
}

}  // namespace
}  // namespace quillow
