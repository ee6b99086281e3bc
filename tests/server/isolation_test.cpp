// Admission: password hashing apart from everything else, one hash per address, and work that
// waited too long answered 503 with Retry-After.
#include <future>
#include <thread>

// clang-format off
#include <utility>  // Boost 1.74 asio uses std::exchange without including <utility>
// clang-format on
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "server_harness.h"

namespace quillow::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using nlohmann::json;

struct Answer {
    int status = 0;
    std::string retryAfter;
    json body;
};

// A connection from the given loopback address (127.0.0.2, ...), so the server sees another
// client, with one leaderboard request written on it.
tcp::socket sendFrom(asio::io_context& ioc, const std::string& source, std::uint16_t port,
                     const server::ServerConfig& config, const json& body) {
    tcp::socket socket(ioc);
    socket.open(tcp::v4());
    socket.bind(tcp::endpoint(asio::ip::make_address(source), 0));
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    http::request<http::string_body> req(http::verb::post, "/1/code/leaderboard", 11);
    req.set(http::field::host, "127.0.0.1");
    req.set("X-Halvern-APP-ID", config.appId);
    req.set("X-Halvern-API-KEY", config.apiKey);
    req.body() = body.dump();
    req.prepare_payload();
    http::write(socket, req);
    return socket;
}

Answer callFrom(const std::string& source, std::uint16_t port, const server::ServerConfig& config, const json& body) {
    asio::io_context ioc;
    tcp::socket socket = sendFrom(ioc, source, port, config, body);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    return {static_cast<int>(res.result_int()), std::string(res[http::field::retry_after]),
            json::parse(res.body(), nullptr, false)};
}

// Sends one request and hangs up without waiting for the answer.
void sendAndHangUp(const std::string& source, std::uint16_t port, const server::ServerConfig& config,
                   const json& body) {
    asio::io_context ioc;
    sendFrom(ioc, source, port, config, body).close();
}

class AdmissionTest : public ServerTest {};

TEST_P(AdmissionTest, LoginsQueueApartOnePerAddressAndLateOnesAreToldToRetry) {
    restart([](server::ServerConfig& c) {
        c.hashThreads = 1;
        c.queueDeadlineMs = 30;
        // A hash slow enough that the logins below overlap, with room to spare on a slow machine.
        c.pwhashOps = 8;
        c.pwhashMem = 64ull * 1024 * 1024;
    });
    const json login = {{"action", "getUser"}, {"username", "hashme01"}, {"password", "a long pass phrase"}};
    json add = login;
    add["action"] = "addUser";
    ASSERT_EQ(callFrom("127.0.0.1", port(), config_, add).status, 200);

    auto first = std::async(std::launch::async, [&] { return callFrom("127.0.0.2", port(), config_, login); });
    // Long enough for the first login to take the hashing slot, well short of its hash.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto sameAddress = std::async(std::launch::async, [&] { return callFrom("127.0.0.2", port(), config_, login); });
    auto queued = std::async(std::launch::async, [&] { return callFrom("127.0.0.3", port(), config_, login); });
    // Ranks need no hashing thread: answered while the login is being checked.
    Reply rank = leaderboard({{"action", "getObjectCount"}, {"query", {{"score", {{"$gt", 1}}}}}});
    EXPECT_EQ(rank.status, 200);
    EXPECT_EQ(rank.body["result"], 0);

    Answer again = sameAddress.get();
    EXPECT_EQ(again.status, 429) << "one hash at a time per address";
    EXPECT_EQ(again.retryAfter, "1");
    Answer late = queued.get();
    EXPECT_EQ(late.status, 503) << "waited behind the first hash past the deadline: " << late.body.dump();
    EXPECT_EQ(late.retryAfter, "1");
    EXPECT_EQ(late.body.value("errorCode", 0), 503);
    Answer done = first.get();
    EXPECT_EQ(done.status, 200);
    EXPECT_TRUE(done.body["result"].contains("sessionToken")) << done.body.dump();

    // Once the queue is clear the refused clients get in.
    EXPECT_EQ(callFrom("127.0.0.3", port(), config_, login).status, 200);
}

TEST_P(AdmissionTest, QueuedWorkForAClientThatHasGoneIsDropped) {
    restart([](server::ServerConfig& c) {
        c.hashThreads = 1;
        c.queueDeadlineMs = 60'000;  // nothing is dropped for being late here
        c.pwhashOps = 8;
        c.pwhashMem = 64ull * 1024 * 1024;
    });
    const json login = {{"action", "getUser"}, {"username", "hashme02"}, {"password", "a long pass phrase"}};
    json add = login;
    add["action"] = "addUser";
    ASSERT_EQ(callFrom("127.0.0.1", port(), config_, add).status, 200);

    // A sign-up waits behind a login for the only hashing thread, and its client hangs up.
    auto first = std::async(std::launch::async, [&] { return callFrom("127.0.0.2", port(), config_, login); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const json signUp = {{"action", "addUser"}, {"username", "gone0001"}, {"password", "never waited for"}};
    sendAndHangUp("127.0.0.3", port(), config_, signUp);
    EXPECT_EQ(first.get().status, 200);

    // It was neither hashed nor stored: the name is still free.
    Answer again = callFrom("127.0.0.3", port(), config_, signUp);
    EXPECT_EQ(again.status, 200);
    EXPECT_TRUE(again.body.contains("result")) << "the abandoned sign-up was carried out: " << again.body.dump();
}

INSTANTIATE_TEST_SUITE_P(Sqlite, AdmissionTest, ::testing::Values("sqlite"));

}  // namespace
}  // namespace quillow::test
