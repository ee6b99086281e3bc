// Authentication, limits, deadlines and settings: independent of the database, run on SQLite.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

// clang-format off
#include <utility>  // Boost 1.74 asio uses std::exchange without including <utility>
// clang-format on
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "server/geo.h"
#include "server_harness.h"

namespace quillow::test {
namespace {

using nlohmann::json;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Adds nothing to ServerTest: the separate name lets the instantiation further down choose the
// database for these TEST_P cases alone. They share the fixture's running server and its config_,
// and restart() swaps in a server with changed settings.
class TransportTest : public ServerTest {};

TEST_P(TransportTest, RequestsWithoutTheRightAppIdAndKeyAreRefused) {
    const json record = {{"username", "abcd1234"}, {"score", 1}};
    // The key with an extra byte and the cut-off key catch a comparison that stops at the end of
    // the shorter string. In each case only one thing is wrong, so both headers have to be
    // checked.
    const std::string key = config_.apiKey, app = config_.appId;
    struct Case {
        const char* what;
        std::vector<Header> headers;
    } cases[] = {
        {"no headers", {}},
        {"no key", {{"X-Halvern-APP-ID", app}}},
        {"wrong key", {{"X-Halvern-APP-ID", app}, {"X-Halvern-API-KEY", "0f8e6a52-3c1d-4b7e-9a21-5d4c3b2a1f01"}}},
        {"key with a byte more", {{"X-Halvern-APP-ID", app}, {"X-Halvern-API-KEY", key + "0"}}},
        {"key prefix", {{"X-Halvern-APP-ID", app}, {"X-Halvern-API-KEY", key.substr(0, 35)}}},
        {"wrong app id", {{"X-Halvern-APP-ID", "other"}, {"X-Halvern-API-KEY", key}}},
    };
    // callRaw sends just the headers it is given, unlike call, which also supplies the
    // credentials. All six requests carry a valid record, so authentication is the only ground for
    // refusal.
    for (auto& c : cases) {
        Reply r = callRaw("POST", "/1/objects/Score", record.dump(), c.headers);
        EXPECT_EQ(r.status, 401) << c.what;
        EXPECT_EQ(r.body.value("error", ""), "Unauthorized") << c.what;
    }
    // Header names are not case sensitive.
    Reply lower = callRaw("GET", "/1/objects/Score", "", {{"x-halvern-app-id", app}, {"x-halvern-api-key", key}});
    EXPECT_EQ(lower.status, 200) << lower.raw;
    EXPECT_EQ(lower.body["result"], json::array()) << "no refused request may have stored a record";
}

TEST_P(TransportTest, UnknownRoutesAndMethodsAndNonHttpInput) {
    // A path the server does not know gives 404, while a known path with a method it does not take
    // gives 405. The requests are authenticated, so a 401 cannot hide the difference.
    EXPECT_EQ(call("GET", "/1/classes/Score").status, 404);
    EXPECT_EQ(call("GET", "/2/objects/Score").status, 404);
    EXPECT_EQ(call("PATCH", "/1/objects/Score").status, 405);
    EXPECT_EQ(call("GET", "/1/code/leaderboard").status, 405);

    std::string garbage = rawExchange(port(), "\x16\x03\x01 this is not HTTP\r\n\r\n");
    EXPECT_NE(garbage.find("400 Bad Request"), std::string::npos) << garbage;
    // One header field of 20000 bytes exceeds what the server accepts for a header, and it must
    // answer 431 instead of just dropping the connection.
    std::string hugeHeader =
        rawExchange(port(), "GET /1/objects/Score HTTP/1.1\r\nX-Fill: " + std::string(20000, 'a') + "\r\n\r\n");
    EXPECT_NE(hugeHeader.find("431"), std::string::npos) << hugeHeader.substr(0, 200);
    EXPECT_EQ(call("GET", "/1/objects/Score").status, 200) << "the server keeps serving";
}

TEST_P(TransportTest, IdleAndSlowConnectionsAreClosedOnTheirDeadlines) {
    restart([](server::ServerConfig& c) {
        c.idleTimeoutMs = 150;
        c.readTimeoutMs = 300;
    });
    auto t0 = std::chrono::steady_clock::now();
    // Nothing is sent, so the idle timeout of 150 ms applies. The 3000 is the longest this side
    // waits, far beyond both server deadlines.
    EXPECT_EQ(rawExchange(port(), "", 3000), "") << "an idle connection is closed without an answer";
    // A request that never finishes arriving is cut off by the read deadline.
    EXPECT_EQ(rawExchange(port(), "GET /1/objects/Score HTTP/1.1\r\nHost: x\r\n", 3000), "");
    auto elapsed = std::chrono::steady_clock::now() - t0;
    // The bound lies below a single 3000 ms wait: if even one of the two exchanges had run until
    // the client gave up, the sum would exceed 2500 ms. Closed on time, they take about 150 + 300
    // ms.
    EXPECT_LT(elapsed, std::chrono::milliseconds(2500)) << "both closed by the server, not by the test's wait";

    // A keep-alive connection still serves several requests in a row.
    std::string two;
    // Both requests go out in one write, so the second may already be buffered while the first is
    // answered; the server must not lose it.
    for (int i = 0; i < 2; ++i)
        two += "GET /1/objects/Score HTTP/1.1\r\nHost: x\r\nX-Halvern-APP-ID: " + config_.appId +
               "\r\nX-Halvern-API-KEY: " + config_.apiKey + "\r\n\r\n";
    std::string answers = rawExchange(port(), two, 3000);
    // No record is stored, so each answer's body is an object with an empty result array and holds
    // exactly one opening brace. Stored records would add braces and break this count.
    EXPECT_EQ(std::count(answers.begin(), answers.end(), '{'), 2) << answers;
}

TEST_P(TransportTest, RateLimitPerAddress) {
    // A refusal spends a token like an answer does: a client cannot send the query shapes that no
    // index serves over and over for free.
    const json unindexed = {{"action", "getObjectCount"}, {"query", {{"platform", "Android"}}}};
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "first three refused" : "plain reads");
        // The restart gives each round a full bucket of 3 tokens. At 0.5 tokens a second a new one
        // takes 2 seconds, so all five requests must be done within that time or a 429 turns into
        // a 200.
        restart([](server::ServerConfig& c) {
            c.rateLimit = 0.5;
            c.rateBurst = 3;
            // Every client here comes from loopback, so the limit has to be switched on for such
            // addresses.
            c.rateLimitLoopback = true;
        });
        std::vector<int> statuses;
        for (int i = 0; i < 3; ++i) {
            Reply r = refused ? leaderboard(unindexed) : call("GET", "/1/objects/Score");
            // The leaderboard reports its refusal as errorCode 102 inside an HTTP 200 answer. That
            // is why both rounds expect the same list of statuses, and why the error code is
            // checked separately.
            if (refused) {
                EXPECT_EQ(r.body.value("errorCode", 0), 102) << r.raw;
            }
            statuses.push_back(r.status);
        }
        for (int i = 0; i < 2; ++i) statuses.push_back(call("GET", "/1/objects/Score").status);
        EXPECT_EQ(statuses, (std::vector<int>{200, 200, 200, 429, 429}));
    }
}

TEST_P(TransportTest, UnsupportedTransferEncodingIsRefusedAndTheConnectionClosed) {
    // Were the body taken as the next request, the smuggled GET would be answered too.
    const std::string smuggled = "GET /1/objects/Score HTTP/1.1\r\nHost: x\r\nX-Halvern-APP-ID: " + config_.appId +
                                 "\r\nX-Halvern-API-KEY: " + config_.apiKey + "\r\n\r\n";
    std::string answer = rawExchange(
        port(), "POST /1/objects/Score HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n" + smuggled, 3000);
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // first answer is the 400.
    EXPECT_EQ(answer.rfind("HTTP/1.1 400", 0), 0u) << answer;
    EXPECT_NE(answer.find("Unsupported Transfer-Encoding"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("HTTP/1.1 200"), std::string::npos) << "nothing after the refusal is served";
}

TEST_P(TransportTest, ConnectionsPerAddressAreCapped) {
    restart([](server::ServerConfig& c) {
        c.maxConnectionsPerAddress = 3;
        c.rateLimitLoopback = true;
    });
    // Declared before the sockets so that it is destroyed after them; a socket must not outlive
    // its io_context.
    asio::io_context ioc;
    std::vector<std::unique_ptr<tcp::socket>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<tcp::socket>(ioc));
        held.back()->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port()));
    }
    // connect() returns once the kernel has finished the handshake, which can be before the server
    // has accepted and counted the connection. The pause lets all three be counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The request has no credentials, so a connection that was let in would have been answered
    // with 401. An empty reply shows that it was closed before any request was handled.
    EXPECT_EQ(rawExchange(port(), "GET /1/objects/Score HTTP/1.1\r\nHost: x\r\n\r\n", 2000), "")
        << "a fourth silent connection from the same address is closed at once";
    // Another loopback address is another client.
    asio::io_context other;
    tcp::socket fromElsewhere(other);
    fromElsewhere.open(tcp::v4());
    fromElsewhere.bind(tcp::endpoint(asio::ip::make_address("127.0.0.2"), 0));
    fromElsewhere.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port()));
    std::string request =
        "GET /1/objects/Score HTTP/1.1\r\nHost: x\r\nConnection: close\r\nX-Halvern-APP-ID: " + config_.appId +
        "\r\nX-Halvern-API-KEY: " + config_.apiKey + "\r\n\r\n";
    asio::write(fromElsewhere, asio::buffer(request));
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(fromElsewhere, buffer, res);
    EXPECT_EQ(res.result_int(), 200);
    // Destroying the socket closes it. The server learns of this only when its own read ends,
    // hence the second pause before the place is tried again.
    held.pop_back();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(callRaw("GET", "/1/objects/Score", "", authHeaders()).status, 200) << "a freed place can be taken again";
}

TEST(ClientKey, AnIpv6ClientCountsByItsSlash64) {
    // The first four groups make up the /64, here 2001:db8:1:2. The addresses that must match
    // differ only after them; those that must not differ in the fourth, third or second group.
    // IPv4 addresses count whole.
    const std::string home = server::clientKey("2001:db8:1:2::1");
    for (const char* same : {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2:abcd::7"})
        EXPECT_EQ(server::clientKey(same), home) << same;
    for (const char* other : {"2001:db8:1:3::1", "2001:db8:2:2::1", "2001:db9:1:2::1"})
        EXPECT_NE(server::clientKey(other), home) << other;
    EXPECT_EQ(server::clientKey("203.0.113.7"), "203.0.113.7");
    EXPECT_NE(server::clientKey("203.0.113.8"), server::clientKey("203.0.113.7"));
    EXPECT_EQ(server::clientKey("::ffff:203.0.113.7"), "203.0.113.7") << "an IPv4 client on an IPv6 socket";
}

// The kernel's request to add an IPv6 address to a device (linux/ipv6.h, which clashes with netinet/in.h).
struct AddressRequest6 {
    // The fields are handed to the kernel as raw bytes, so their order and sizes must stay as they
    // are: 16 + 4 + 4 = 24 bytes with no padding.
    in6_addr address;
    std::uint32_t prefixLength;
    int device;
};

void writeFile(const char* path, const std::string& text) {
    // There is no O_CREAT, as the /proc files it is used for already exist or cannot be made. A
    // file that does not open is passed over. The text goes out in a single write because the
    // kernel takes an id map only in one piece.
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    [[maybe_unused]] auto n = ::write(fd, text.data(), text.size());
    ::close(fd);
}

// Puts this process in a network of its own whose loopback device also holds `addresses` (each in
// a /64), so that clients can come from several IPv6 addresses. Empty on success, else why not.
std::string enterNetworkWith(const std::vector<std::string>& addresses) {
    // A new network namespace alone needs privileges. Without them, a new user namespace made in
    // the same call grants the rights over the new network. That call fails in a process with
    // several threads, so this must run in a freshly forked child.
    if (::unshare(CLONE_NEWNET) != 0) {
        // Both ids are read before the switch, since inside a new user namespace they show as the
        // overflow id until the maps are written.
        const auto uid = ::getuid();
        const auto gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
            return std::string("no network namespace: ") + std::strerror(errno);
        // The kernel refuses a gid_map from an unprivileged process until setgroups is denied, so
        // this write must come first.
        writeFile("/proc/self/setgroups", "deny");
        // The three numbers are the id inside, the id outside and how many to map: for user 1000
        // the line reads "0 1000 1", making that user root inside.
        writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
        writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    }
    // The socket is only a handle for the ioctl calls and carries no traffic. It is opened after
    // the switch so that it acts on the new network and not on the machine's own.
    int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string("no IPv6 socket: ") + std::strerror(errno);
    // Loopback starts out down in a new network namespace. The present flags are read first and
    // IFF_UP is added, so that the others are kept.
    ifreq up{};
    std::strcpy(up.ifr_name, "lo");
    if (::ioctl(fd, SIOCGIFFLAGS, &up) != 0) return std::string("no loopback device: ") + std::strerror(errno);
    up.ifr_flags = static_cast<short>(up.ifr_flags | IFF_UP);
    if (::ioctl(fd, SIOCSIFFLAGS, &up) != 0) return std::string("loopback stays down: ") + std::strerror(errno);
    for (const auto& text : addresses) {
        AddressRequest6 add{};
        ::inet_pton(AF_INET6, text.c_str(), &add.address);
        add.prefixLength = 64;
        add.device = static_cast<int>(::if_nametoindex("lo"));
        if (::ioctl(fd, SIOCSIFADDR, &add) != 0) return "cannot add " + text + ": " + std::strerror(errno);
    }
    ::close(fd);
    return "";
}

// One request to the server on [::1] from the given source address; the answer's status.
int statusFrom(const std::string& source, std::uint16_t port, const server::ServerConfig& config,
               const std::string& method, const std::string& target, const json& body = nullptr) {
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.expires_after(std::chrono::seconds(20));
    stream.socket().open(tcp::v6());
    // The source must be an address this network holds, or bind throws. It decides which client
    // the server takes the request to come from.
    stream.socket().bind(tcp::endpoint(asio::ip::make_address(source), 0));
    stream.connect(tcp::endpoint(asio::ip::make_address("::1"), port));
    http::request<http::string_body> req(http::string_to_verb(method), target, 11);
    req.set(http::field::host, "[::1]");
    req.set("X-Halvern-APP-ID", config.appId);
    req.set("X-Halvern-API-KEY", config.apiKey);
    // A null body leaves the request body empty. prepare_payload then sets the length fields from
    // the body, so it has to come after this line.
    if (!body.is_null()) req.body() = body.dump();
    req.prepare_payload();
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    // Network errors are thrown, not returned as a status; in the child they end up in its catch
    // block and reach the parent as "failed: ".
    return static_cast<int>(res.result_int());
}

// Runs in a child in its own network: the statuses the server gave, in order, or "skip: why".
std::string ipv6ClientsAnswers() {
    // Two /64s for the rate limit (A, A', B) and two more for the hash rule (C, C', D).
    const std::string a = "2001:db8:1:2::1", a2 = "2001:db8:1:2:ffff::2", b = "2001:db8:1:3::1";
    const std::string c = "2001:db8:5:6::1", c2 = "2001:db8:5:6:abcd::9", d = "2001:db8:5:7::1";
    // The switch must come before the server is made, because a socket stays in the network
    // namespace it was created in.
    if (auto why = enterNetworkWith({a, a2, b, c, c2, d}); !why.empty()) return "skip: " + why;
    auto dir = makeTempDir("quillow-ipv6-test-");
    auto config = testConfig(dir);
    config.bind = "::";
    config.rateLimit = 0.5;
    config.rateBurst = 3;
    // Two threads let D's password be hashed while C's is still running; with a single one D would
    // have to wait its turn.
    config.hashThreads = 2;
    // A hash slow enough that the second login arrives while the first is being hashed.
    config.pwhashOps = 8;
    config.pwhashMem = 64ull * 1024 * 1024;
    std::string out;
    {
        // The inner block destroys the server before its data directory is removed below.
        server::HttpServer server(config);
        server.start();
        auto say = [&out](int status) { out += std::to_string(status) + " "; };
        // A spends the burst; A' (same /64) finds the bucket empty; B has a bucket of its own.
        for (int i = 0; i < 3; ++i) say(statusFrom(a, server.port(), config, "GET", "/1/objects/Score"));
        say(statusFrom(a2, server.port(), config, "GET", "/1/objects/Score"));
        say(statusFrom(b, server.port(), config, "GET", "/1/objects/Score"));
        out += "| ";
        const json login = {{"action", "getUser"}, {"username", "hashme06"}, {"password", "a long pass phrase"}};
        json add = login;
        add["action"] = "addUser";
        // The account has to exist before the logins. It is added from ::1, whose bucket is its
        // own, so this spends no token of the /64s tested next.
        say(statusFrom("::1", server.port(), config, "POST", "/1/code/leaderboard", add));
        // std::launch::async gives C's login a thread of its own; a deferred call would not start
        // before get(), and nothing would then be hashing when C' arrives.
        auto first = std::async(std::launch::async, [&] {
            return statusFrom(c, server.port(), config, "POST", "/1/code/leaderboard", login);
        });
        // Gives C's request time to reach the server and start hashing. C and C' together spend
        // two of their three tokens, so a 429 for C' comes from the hash rule and not from the
        // rate limit.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // C' (same /64 as C) is refused while C's hash runs; D is hashed beside it.
        say(statusFrom(c2, server.port(), config, "POST", "/1/code/leaderboard", login));
        say(statusFrom(d, server.port(), config, "POST", "/1/code/leaderboard", login));
        // C asked first but is written last, so the order of the answers does not depend on which
        // hash ends first.
        say(first.get());
    }
    std::error_code ignored;
    // The overload with an error code does not throw, so a failed cleanup cannot replace the
    // answers already gathered.
    std::filesystem::remove_all(dir, ignored);
    return out;
}

TEST(Ipv6Clients, OneSlash64SharesTheRateLimitAndTheHashRuleAndTwoDoNot) {
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    // The network switch would stay in force for the whole process, so it happens in a child and
    // later tests keep the normal network. Results travel back as text through the pipe, since
    // gtest failures or skips in the child would not reach this process.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        std::string answers;
        try {
            answers = ipv6ClientsAnswers();
        } catch (const std::exception& e) {
            answers = std::string("failed: ") + e.what();
        }
        // _exit follows directly, so the child neither runs the rest of the tests nor flushes
        // output buffers copied from the parent.
        [[maybe_unused]] auto n = ::write(pipeFds[1], answers.data(), answers.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string answers;
    char chunk[256];
    // read returns 0 only when every write end is closed, which is why the parent closes its own
    // copy first. The answers may arrive in several pieces and are joined here.
    for (ssize_t n; (n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0;) answers.append(chunk, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    // The child is waited for only after the pipe is drained, so it cannot be stuck on a full pipe
    // while the parent waits for it.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    if (answers.rfind("skip: ", 0) == 0) GTEST_SKIP() << answers;
    // Before the bar: A three times, A' refused, B. After it: the new account, C' refused while C
    // hashes, D, and last C itself.
    EXPECT_EQ(answers, "200 200 200 429 200 | 200 429 200 200 ");
}

TEST_P(TransportTest, DataFilesArePrivate) {
    // The directory does not exist yet, so the server has to create it and its mode is the
    // server's doing, not the fixture's.
    restart([this](server::ServerConfig& c) { c.dataDir = (dir_ / "fresh").string(); });
    struct stat st {};
    ASSERT_EQ(stat((dir_ / "fresh").c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((dir_ / "fresh/scores.sqlite").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "it holds the password hashes";
}

// The TEST_P cases run only through this line, once with "sqlite" as their parameter. The plain
// TEST cases do not depend on it.
INSTANTIATE_TEST_SUITE_P(Sqlite, TransportTest, ::testing::Values("sqlite"));

// Without --verifier the server finds the game where a package or a build tree puts it.
TEST(ServerSettings, TheVerifierIsFoundInstalledAndInTheBuildTree) {
    // The process id keeps test runs at the same time apart; the removal that follows clears what
    // an earlier process with the same id may have left.
    const auto root = std::filesystem::temp_directory_path() / ("quillow-find-verifier-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    // Makes a stub with mode 0700 or 0400. The search only has to find the file and see whether it
    // may be executed; nothing here runs it.
    auto program = [](const std::filesystem::path& p, bool executable) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << "#!/bin/sh\n";
        std::filesystem::permissions(
            p, executable ? std::filesystem::perms::owner_all : std::filesystem::perms::owner_read);
    };
    std::filesystem::create_directories(root / "usr/bin");
    EXPECT_EQ(server::findVerifier((root / "usr/bin").string()), "") << "nothing there: the caller warns";
    program(root / "usr/games/quillow", true);
    // The programs are added one at a time, so each check shows one place in the search: first
    // ../games, then the server's own directory, which wins although the games copy is still
    // there, and then the parent directory for a build tree.
    EXPECT_EQ(server::findVerifier((root / "usr/bin").string()), (root / "usr/games/quillow").string());
    program(root / "usr/bin/quillow", true);
    EXPECT_EQ(server::findVerifier((root / "usr/bin").string()), (root / "usr/bin/quillow").string()) << "beside first";
    program(root / "build/quillow", true);
    std::filesystem::create_directories(root / "build/server");
    EXPECT_EQ(server::findVerifier((root / "build/server").string()), (root / "build/quillow").string());
    program(root / "other/quillow", false);
    std::filesystem::create_directories(root / "other/server");
    EXPECT_EQ(server::findVerifier((root / "other/server").string()), "") << "not executable";
    std::filesystem::remove_all(root);
}

TEST(ServerSettings, CommandLine) {
    auto help = server::parseCommandLine({"--help"});
    // A result without a config means the server should not start: the message is for the user and
    // the exit code tells help (0) from a mistake (2).
    EXPECT_FALSE(help.config);
    EXPECT_EQ(help.exitCode, 0);
    for (const char* option : {"--port", "--bind", "--data-dir", "--app-id", "--api-key", "--database"})
        EXPECT_NE(help.message.find(option), std::string::npos) << option;

    // Covers both ways to give a value, as the next argument and after an equals sign.
    auto parsed = server::parseCommandLine({"--port", "9000", "--bind=0.0.0.0", "--database", "host=/tmp"});
    ASSERT_TRUE(parsed.config);
    EXPECT_EQ(parsed.config->port, 9000);
    EXPECT_EQ(parsed.config->bind, "0.0.0.0");
    EXPECT_EQ(parsed.config->databaseUrl, "host=/tmp");
    EXPECT_EQ(server::parseCommandLine({}).config->bind, "127.0.0.1") << "loopback unless told otherwise";
    auto verify = server::parseCommandLine({"--verifier", "off", "--verify-memory", "512"});
    ASSERT_TRUE(verify.config);
    // "off" leaves the path empty, just as no option would, so this flag is what tells a
    // deliberate choice from an unset one.
    EXPECT_TRUE(verify.config->verifierChosen) << "not looked for beside the server";
    EXPECT_EQ(verify.config->verifierBinary, "");
    // The option counts in MiB: 512 << 20 is 536870912 bytes.
    EXPECT_EQ(verify.config->verifyMemoryBytes, 512ll << 20);
    // A slash at the end is dropped, while a path such as /games is kept.
    EXPECT_EQ(server::parseCommandLine({"--public-url", "https://quillow.example/"}).config->publicUrl,
              "https://quillow.example");
    EXPECT_EQ(server::parseCommandLine({"--public-url", "http://10.0.0.2:8080/games"}).config->publicUrl,
              "http://10.0.0.2:8080/games");

    // These cover a port above 65535, digits followed by other text, a missing value, an unknown
    // option, a country code of three letters, and numbers below what is allowed. The URLs lack a
    // scheme or host, carry a query or line break, or use a scheme other than http or https.
    for (auto bad : std::vector<std::vector<std::string>>{{"--port", "70000"},
                                                          {"--port", "12x"},
                                                          {"--port"},
                                                          {"--frobnicate"},
                                                          {"--default-country", "fra"},
                                                          {"--public-url", "quillow.example"},
                                                          {"--public-url", "https://"},
                                                          {"--public-url", "https://q.example/?a=1"},
                                                          {"--public-url", "https://q.example/\nWin a prize"},
                                                          {"--public-url", "javascript:alert(1)"},
                                                          {"--max-recording", "10"},
                                                          {"--verify-cpu", "0"}}) {
        auto r = server::parseCommandLine(bad);
        EXPECT_FALSE(r.config) << bad[0];
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_FALSE(r.message.empty());
    }
}

TEST(ServerSettings, KeyFileIsMadeOnceAndPrivate) {
    auto dir = makeTempDir("quillow-keys-");
    server::ServerConfig first;
    first.dataDir = dir.string();
    // The first call finds no key file, makes a key, stores it and fills in the config; the
    // returned path is used for the checks on the file. The fixed 4 and the [89ab] in the pattern
    // are the version and variant of a random UUID.
    std::string path = server::loadOrCreateKeys(first);
    EXPECT_TRUE(std::regex_match(first.apiKey,
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << "a canonical UUID";
    // No bound port is passed here, so the app id is built from the config's default address and
    // port.
    EXPECT_EQ(first.appId, "127.0.0.1:8080") << "the game sends its server address as the app id";
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    server::ServerConfig second;
    second.dataDir = dir.string();
    server::loadOrCreateKeys(second);
    // The second config begins without a key, so an equal one can only have come from the stored
    // file.
    EXPECT_EQ(second.apiKey, first.apiKey);

    server::ServerConfig overridden;
    overridden.dataDir = dir.string();
    // A key already set in the config takes precedence over the stored one.
    overridden.apiKey = "given-on-the-command-line";
    server::loadOrCreateKeys(overridden);
    EXPECT_EQ(overridden.apiKey, "given-on-the-command-line");

    // The first app id is the address really served on: the bound port, IPv6 in brackets.
    for (auto [bind, expected] : {std::pair{"::1", "[::1]:40123"}, std::pair{"127.0.0.1", "127.0.0.1:40123"}}) {
        auto fresh = makeTempDir("quillow-keys-");
        server::ServerConfig c;
        // The data directory itself is left for loadOrCreateKeys to create, so that its 0700 mode
        // can be checked.
        c.dataDir = (fresh / "data").string();
        c.bind = bind;
        // Port 0 asks for any free port and would be useless in an app id, so 40123, the port
        // passed as bound, must be used instead.
        c.port = 0;
        server::loadOrCreateKeys(c, 40123);
        EXPECT_EQ(c.appId, expected);
        ASSERT_EQ(stat(c.dataDir.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        std::filesystem::remove_all(fresh);
    }

    std::ofstream(path, std::ios::trunc) << "{ not json";
    server::ServerConfig damaged;
    damaged.dataDir = dir.string();
    // Making a new key here would lock out clients that hold the old one, so unreadable content is
    // an error and the file stays as it is for someone to repair.
    EXPECT_THROW(server::loadOrCreateKeys(damaged), std::runtime_error);
    std::ifstream kept(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "{ not json")
        << "a damaged file is not overwritten";
    std::filesystem::remove_all(dir);
}

TEST(ServerCountry, LocalAddressesTakeTheDefault) {
    struct Case {
        const char* address;
        bool local;
    } cases[] = {
        {"127.0.0.1", true},        {"10.1.2.3", true},       {"172.16.0.1", true},      {"172.32.0.1", false},
        {"192.168.1.1", true},      {"169.254.3.3", true},    {"100.64.0.1", true},      {"::1", true},
        {"fd00::1", true},          {"fe80::1", true},        {"::ffff:10.0.0.1", true}, {"8.8.8.8", false},
        {"2001:4860::8888", false}, {"not an address", true},
    };
    for (auto& c : cases) EXPECT_EQ(server::isLocalAddress(c.address), c.local) << c.address;

    server::CountryLookup lookup("/usr/share/GeoIP/GeoIP.dat", "/usr/share/GeoIP/GeoIPv6.dat", "FR");
    // The country databases are optional on a machine. The skip comes after the address table, so
    // that part is checked even without them.
    if (!lookup.available()) GTEST_SKIP() << "geoip-database is not installed";
    EXPECT_EQ(lookup.country("127.0.0.1"), "FR");
    EXPECT_EQ(lookup.country("192.168.0.7"), "FR");
    EXPECT_EQ(lookup.country("8.8.8.8"), "US");
    // The mapped form must give the same country as the plain IPv4 address, as clients on an IPv6
    // socket appear this way.
    EXPECT_EQ(lookup.country("::ffff:8.8.8.8"), "US");
}

}  // namespace
}  // namespace quillow::test
