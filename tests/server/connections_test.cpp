// What a connection may hold and say: slots (per address, per prefix, in all), the first-byte
// deadline, the memory of bodies being read, a proxy speaking for its clients, and the odd forms
// of HTTP and JSON that readers disagree on. Run on SQLite.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "server_harness.h"

namespace quillow::test {
namespace {

using nlohmann::json;

// A connection from a loopback address of the test's choosing (the server sees another client).
class Connection {
public:
    Connection(const std::string& source, std::uint16_t port) {
        if (source == "::1") {  // IPv6 has one loopback address: to a server bound to it
            fd_ = ::socket(AF_INET6, SOCK_STREAM, 0);
            sockaddr_in6 to{};
            to.sin6_family = AF_INET6;
            to.sin6_port = htons(port);
            to.sin6_addr = in6addr_loopback;
            if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
                ::close(fd_);
                fd_ = -1;
            }
            return;
        }
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Connection() {
        if (fd_ >= 0) ::close(fd_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    bool open() const { return fd_ >= 0; }

    void send(const std::string& bytes) {
        for (std::size_t sent = 0; sent < bytes.size();) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }
    void closeSending() { ::shutdown(fd_, SHUT_WR); }
    // What arrives until the server closes or `ms` pass with nothing new.
    std::string receive(int ms = 2000) {
        std::string out;
        char buffer[8192];
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, ms) <= 0) return out;
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closed_ = true;
                return out;
            }
            out.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // Whether the server has closed it (waiting up to `ms`).
    bool closedByServer(int ms) {
        receive(ms);
        return closed_;
    }

private:
    int fd_ = -1;
    bool closed_ = false;
};

class ConnectionsTest : public ServerTest {
protected:
    std::string head(const std::string& method, const std::string& target, std::size_t length,
                     const std::string& extra = "") const {
        return method + " " + target + " HTTP/1.1\r\nHost: x\r\nX-Halvern-APP-ID: " + config_.appId +
               "\r\nX-Halvern-API-KEY: " + config_.apiKey + "\r\nContent-Length: " + std::to_string(length) +
               "\r\nConnection: close\r\n" + extra + "\r\n";
    }
    std::string request(const std::string& method, const std::string& target, const std::string& body,
                        const std::string& extra = "") const {
        return head(method, target, body.size(), extra) + body;
    }
    // The status of the answer to `bytes` sent from `source`, 0 for none.
    int statusFrom(const std::string& source, const std::string& bytes) {
        Connection c(source, port());
        c.send(bytes);
        const std::string answer = c.receive();
        return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(answer.substr(9, 3)) : 0;
    }
    static constexpr const char* kCount = R"({"action":"getObjectCount","scoreDB":"Score","query":{}})";
};

TEST_P(ConnectionsTest, FormsThatReadersDisagreeOnAreRefused) {
    const std::string byName = "/1/objects/Score?where=%7B%22username%22%3A%22abcd1234%22%7D";
    const struct {
        const char* what;
        std::string bytes;
        const char* answer;  // the start of the status line and a piece of the body
        const char* text;
    } cases[] = {
        {"a header folded onto the next line",
         "GET /1/objects/Score HTTP/1.1\r\nHost: x\r\nX-Halvern-APP-ID: " + config_.appId +
             "\r\nX-Halvern-API-KEY:\r\n " + config_.apiKey + "\r\n\r\n",
         "HTTP/1.1 400", "Folded header lines are not accepted"},
        {"a key given twice in a body",
         request("POST", "/1/code/leaderboard",
                 R"({"action":"getObjectCount","action":"addUser","scoreDB":"Score","query":{}})"),
         "HTTP/1.1 400", "a key given twice"},
        {"a key given twice in a nested record",
         request("POST", "/1/code/leaderboard",
                 R"({"action":"getObjectCount","scoreDB":"Score","query":{"city":"Lyon","city":"Paris"}})"),
         "HTTP/1.1 400", "a key given twice"},
        {"a key given twice in a query string",
         request("GET", "/1/objects/Score?where=%7B%22score%22%3A1%2C%22score%22%3A2%7D", ""), "HTTP/1.1 400",
         "a key given twice"},
        {"the same keys in two records", request("POST", "/1/code/leaderboard", kCount), "HTTP/1.1 200",
         "\"result\":0"},
    };
    for (const auto& c : cases) {
        Connection connection("127.0.0.1", port());
        connection.send(c.bytes);
        const std::string answer = connection.receive();
        EXPECT_EQ(answer.rfind(c.answer, 0), 0u) << c.what << ": " << answer;
        EXPECT_NE(answer.find(c.text), std::string::npos) << c.what << ": " << answer;
    }
    // A client that has sent its request and closed its sending side still gets the answer, also
    // from the reader threads.
    for (const std::string& target : {std::string("/1/objects/Score"), byName}) {
        Connection halfClosed("127.0.0.1", port());
        halfClosed.send(request("GET", target, ""));
        halfClosed.closeSending();
        const std::string answer = halfClosed.receive();
        EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << target << ": " << answer;
        EXPECT_NE(answer.find("\"result\":[]"), std::string::npos) << answer;
    }
}

// A new connection has a short while to speak; when every slot is taken, the one that has waited
// longest for a request makes room for a client that has one.
TEST_P(ConnectionsTest, SilentConnectionsMakeRoomForClientsThatSpeak) {
    restart([](server::ServerConfig& c) {
        c.maxConnections = 6;
        c.firstByteTimeoutMs = 3000;  // long enough for a loaded machine to get through the checks first
    });
    std::vector<std::unique_ptr<Connection>> silent;
    for (int i = 0; i < 6; ++i) {
        silent.push_back(std::make_unique<Connection>("127.0.0." + std::to_string(20 + i), port()));
        ASSERT_TRUE(silent.back()->open());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // one after the other: an order of age
    }
    EXPECT_EQ(statusFrom("127.0.0.40", request("POST", "/1/code/leaderboard", kCount)), 200);
    EXPECT_TRUE(silent[0]->closedByServer(2000)) << "the oldest silent connection made room";
    EXPECT_FALSE(silent[5]->closedByServer(0)) << "the newest one is still there";
    EXPECT_TRUE(silent[5]->closedByServer(8000)) << "past the first-byte deadline it goes too";
}

// Addresses of one /24 share a cap of their own, beside each address's.
TEST_P(ConnectionsTest, APrefixHoldsNoMoreThanItsCap) {
    restart([](server::ServerConfig& c) {
        c.rateLimitLoopback = true;  // loopback clients are held to the caps like any
        c.maxConnectionsPerPrefix = 3;
        c.firstByteTimeoutMs = 10'000;
    });
    std::vector<std::unique_ptr<Connection>> held;
    for (int i = 0; i < 3; ++i)
        held.push_back(std::make_unique<Connection>("127.0.0." + std::to_string(2 + i), port()));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (auto& c : held) EXPECT_FALSE(c->closedByServer(0));
    Connection fourth("127.0.0.9", port());
    EXPECT_TRUE(fourth.closedByServer(1000)) << "a fourth address of the same /24 is turned away";
    EXPECT_EQ(statusFrom("127.0.1.9", request("POST", "/1/code/leaderboard", kCount)), 200) << "another /24";
    held.pop_back();
    // The server counts the closed one out once it has seen it go.
    int status = 0;
    for (int i = 0; i < 50 && status != 200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        status = statusFrom("127.0.0.9", request("POST", "/1/code/leaderboard", kCount));
    }
    EXPECT_EQ(status, 200) << "room again";
}

// An IPv6 client directly: ::1 is held to the /48's cap (below its address's own).
TEST_P(ConnectionsTest, AnIPv6PrefixHoldsNoMoreThanItsCap) {
    try {
        restart([](server::ServerConfig& c) {
            c.bind = "::1";
            c.rateLimitLoopback = true;
            c.maxConnectionsPerPrefix = 2;
            c.firstByteTimeoutMs = 10'000;
        });
    } catch (const std::exception& e) {
        GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
    }
    Connection first("::1", port()), second("::1", port());
    ASSERT_TRUE(first.open() && second.open());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Connection third("::1", port());
    EXPECT_TRUE(third.closedByServer(1000)) << "a third connection of the /48 is turned away";
    EXPECT_FALSE(first.closedByServer(0));
    EXPECT_FALSE(second.closedByServer(0));
}

// The bodies being read share one budget: past it a request is answered 503 before its body is
// read, and the room comes back when a body is done with.
TEST_P(ConnectionsTest, BodiesBeingReadShareOneBudget) {
    restart([](server::ServerConfig& c) { c.bodyBudget = 200 * 1024; });
    const std::size_t large = 150 * 1024;
    const std::string target = "/1/objects/Score/abcdefghij";
    Connection slow("127.0.0.1", port());
    slow.send(head("PUT", target, large) + "{\"score\": 1, ");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // its head read, its room taken
    Connection second("127.0.0.1", port());
    second.send(head("PUT", target, large));
    const std::string refused = second.receive();
    EXPECT_EQ(refused.rfind("HTTP/1.1 503", 0), 0u) << refused;
    EXPECT_NE(refused.find("Retry-After:"), std::string::npos) << refused;
    EXPECT_EQ(statusFrom("127.0.0.1", request("POST", "/1/code/leaderboard", kCount)), 200) << "small bodies fit";

    const std::string start = "{\"score\": 1, \"city\": \"";
    const std::string body = start + std::string(large - start.size() - 2, 'a') + "\"}";
    slow.send(body.substr(13));
    EXPECT_EQ(slow.receive().rfind("HTTP/1.1 200", 0), 0u) << "the slow body was read and answered";
    EXPECT_EQ(statusFrom("127.0.0.1", request("PUT", target, body)), 200) << "its room came back";
}

// Behind a TLS terminator every client arrives from the proxy's address: from that peer alone,
// the client is the one its headers name, and the per-address limits are that client's.
TEST_P(ConnectionsTest, ATrustedProxySpeaksForItsClients) {
    restart([](server::ServerConfig& c) {
        c.trustedProxy = "127.0.0.1";
        c.rateLimit = 0.01;
        c.rateBurst = 2;
    });
    auto statuses = [&](const std::string& source, const std::string& header) {
        std::vector<int> out;
        for (int i = 0; i < 3; ++i)
            out.push_back(statusFrom(source, request("POST", "/1/code/leaderboard", kCount, header + "\r\n")));
        return out;
    };
    // The proxy appends the peer it saw; what the client wrote before that is not believed.
    EXPECT_EQ(statuses("127.0.0.1", "X-Forwarded-For: 127.0.0.1, 203.0.113.7"), (std::vector<int>{200, 200, 429}));
    EXPECT_EQ(statuses("127.0.0.1", "X-Forwarded-For: 203.0.113.8"), (std::vector<int>{200, 200, 429}));
    EXPECT_EQ(statuses("127.0.0.1", "Forwarded: for=\"[2001:db8::17]:4711\";proto=https"),
              (std::vector<int>{200, 200, 429}));
    // Another peer's headers are its own word: ignored (a loopback client is exempt from the limit).
    EXPECT_EQ(statuses("127.0.0.2", "X-Forwarded-For: 203.0.113.9"), (std::vector<int>{200, 200, 200}));
    EXPECT_EQ(statuses("127.0.0.3", "X-Forwarded-For: 203.0.113.7"), (std::vector<int>{200, 200, 200}));

    // Bracketed with a port, as some proxies write X-Forwarded-For: the address is read.
    EXPECT_EQ(statuses("127.0.0.1", "X-Forwarded-For: [2001:db8:5::1]:443"), (std::vector<int>{200, 200, 429}));
    // A name that is no address is not the proxy's own (exempt) one: all such share one client's limit.
    std::vector<int> unreadable;
    for (const char* header : {"X-Forwarded-For: 2001:db8::zz", "Forwarded: for=\"[2001:db8::1\"",
                               "Forwarded: for=unknown", "X-Forwarded-For: 203.0.113.7, "})
        unreadable.push_back(
            statusFrom("127.0.0.1", request("POST", "/1/code/leaderboard", kCount, std::string(header) + "\r\n")));
    EXPECT_EQ(unreadable, (std::vector<int>{200, 200, 429, 429}));
}

// A client behind the proxy holds a slot of its address and of its prefix (an IPv6 /48) while its
// request is in progress, as its connection would if it came directly.
TEST_P(ConnectionsTest, ClientsBehindTheProxyAreHeldToTheirPrefixCap) {
    restart([](server::ServerConfig& c) {
        c.trustedProxy = "127.0.0.1";
        c.maxConnectionsPerPrefix = 2;
    });
    auto from = [](const std::string& address) { return "X-Forwarded-For: " + address + "\r\n"; };
    auto answer = [&](const std::string& header) {
        Connection c("127.0.0.1", port());
        c.send(request("POST", "/1/code/leaderboard", kCount, header));
        return c.receive();
    };
    // Two /64s of one /48, each with a request whose body is half sent.
    const std::string target = "/1/objects/Score/abcdefghij";
    const std::string body = R"({"score": 1, "city": "Ghent"})";
    std::vector<std::unique_ptr<Connection>> held;
    for (const char* address : {"2001:db8:1:1::7", "2001:db8:1:2::7"}) {
        held.push_back(std::make_unique<Connection>("127.0.0.1", port()));
        held.back()->send(head("PUT", target, body.size(), from(address)) + body.substr(0, 13));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const std::string third = answer(from("2001:db8:1:ffff::1"));
    EXPECT_EQ(third.rfind("HTTP/1.1 429", 0), 0u) << "a third /64 of the same /48: " << third;
    EXPECT_NE(third.find("Too many connections"), std::string::npos) << third;
    EXPECT_EQ(answer("Forwarded: for=\"[2001:db8:1::9]:4711\"\r\n").rfind("HTTP/1.1 429", 0), 0u)
        << "the same /48 named through Forwarded";
    EXPECT_EQ(answer(from("2001:db8:2::1")).rfind("HTTP/1.1 200", 0), 0u) << "another /48 is not held back";
    EXPECT_EQ(answer(from("::ffff:203.0.113.7")).rfind("HTTP/1.1 200", 0), 0u) << "an IPv4 client";
    EXPECT_EQ(answer("").rfind("HTTP/1.1 200", 0), 0u) << "the proxy's own request";

    held[0]->send(body.substr(13));
    EXPECT_EQ(held[0]->receive().rfind("HTTP/1.1 200", 0), 0u) << "a held request is answered";
    EXPECT_EQ(answer(from("2001:db8:1:ffff::1")).rfind("HTTP/1.1 200", 0), 0u) << "and its slot is free again";
}

INSTANTIATE_TEST_SUITE_P(Sqlite, ConnectionsTest, ::testing::Values("sqlite"));

}  // namespace
}  // namespace quillow::test
