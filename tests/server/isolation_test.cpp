// Admission: password hashing apart from everything else, one hash per address, and work that
// waited too long answered 503 with Retry-After.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <thread>

// clang-format off
#include <utility>  // Boost 1.74 asio uses std::exchange without including <utility>
// clang-format on
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "server/sql.h"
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
// client, with one request written on it (to the leaderboard unless another target is given).
tcp::socket sendFrom(asio::io_context& ioc, const std::string& source, std::uint16_t port,
                     const server::ServerConfig& config, const json& body,
                     const std::string& target = "/1/code/leaderboard") {
    tcp::socket socket(ioc);
    socket.open(tcp::v4());
    socket.bind(tcp::endpoint(asio::ip::make_address(source), 0));
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    http::request<http::string_body> req(http::verb::post, target, 11);
    req.set(http::field::host, "127.0.0.1");
    req.set("X-Halvern-APP-ID", config.appId);
    req.set("X-Halvern-API-KEY", config.apiKey);
    req.body() = body.dump();
    req.prepare_payload();
    http::write(socket, req);
    return socket;
}

Answer callFrom(const std::string& source, std::uint16_t port, const server::ServerConfig& config, const json& body,
                const std::string& target = "/1/code/leaderboard") {
    asio::io_context ioc;
    tcp::socket socket = sendFrom(ioc, source, port, config, body, target);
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

// The processes this one has forked without running another program (the hashing helpers), by
// pid, with their CPU time so far in clock ticks. Dead ones that nobody has waited for yet are
// listed in `zombies`.
struct Children {
    std::map<pid_t, long> alive;
    std::set<pid_t> zombies;
};

// A process's stat line, or nothing if it has gone meanwhile. (Any process of the machine may end
// between the listing of /proc and the read, and a stream's read of its file then throws.)
std::string procStat(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

Children forkedChildren() {
    Children out;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = procStat(entry.path() / "stat");
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        // After the command name: state, ppid, then ten more fields before utime and stime.
        std::istringstream fields(stat.substr(close + 2));
        char state = 0;
        long ppid = 0, utime = 0, stime = 0;
        std::string skip;
        fields >> state >> ppid;
        for (int i = 0; i < 9; ++i) fields >> skip;
        fields >> utime >> stime;
        if (ppid != ::getpid()) continue;
        auto pid = static_cast<pid_t>(std::stol(name));
        if (state == 'Z') {
            out.zombies.insert(pid);
            continue;
        }
        std::error_code e;
        if (std::filesystem::read_symlink(entry.path() / "exe", e).string() == self) out.alive[pid] = utime + stime;
    }
    return out;
}

// Waits until one of `before` has used more CPU than it had (it took a hash); 0 if none does.
pid_t busyHelper(const Children& before) {
    for (int i = 0; i < 2000; ++i) {
        Children now = forkedChildren();
        for (auto [pid, ticks] : before.alive)
            if (now.alive.count(pid) && now.alive[pid] > ticks) return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

void waitUntilDead(pid_t pid) {
    for (int i = 0; i < 2000 && !forkedChildren().zombies.count(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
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

    // It was neither hashed nor stored: the name is still free. Until the server has seen the
    // hang-up and dropped the sign-up, the address still has a hash waiting and is told to come back
    // (429 with Retry-After), as any client would be; so the new sign-up retries, a bounded number
    // of times, and must then be carried out.
    Answer again = callFrom("127.0.0.3", port(), config_, signUp);
    for (int i = 0; i < 100 && again.status == 429; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        again = callFrom("127.0.0.3", port(), config_, signUp);
    }
    EXPECT_EQ(again.status, 200);
    EXPECT_TRUE(again.body.contains("result")) << "the abandoned sign-up was carried out: " << again.body.dump();
}

TEST_P(AdmissionTest, AHashingHelperThatDiesIsReplacedAndNoRequestIsLost) {
    restart([](server::ServerConfig& c) {
        c.hashThreads = 2;
        c.queueDeadlineMs = 60'000;
        c.pwhashOps = 4;  // long enough to be caught in the middle of a hash
        c.pwhashMem = 64ull * 1024 * 1024;
    });
    const json login = {{"action", "getUser"}, {"username", "hashme03"}, {"password", "a long pass phrase"}};
    json add = login;
    add["action"] = "addUser";
    ASSERT_EQ(callFrom("127.0.0.1", port(), config_, add).status, 200);
    ASSERT_EQ(forkedChildren().alive.size(), 2u);

    auto answered = [](std::future<Answer>& f) {
        return f.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    };
    auto loggedIn = [](const Answer& a) { return a.status == 200 && a.body["result"].contains("sessionToken"); };

    // Killed in the middle of a hash: a login, then a sign-up. Each is answered as if nothing had
    // happened, the sign-up stored whole (its password logs in, its name is taken), and a fresh
    // helper takes the dead one's place.
    const json signUp = {{"action", "addUser"}, {"username", "hashme04"}, {"password", "another pass phrase"}};
    for (const json& request : {login, signUp}) {
        SCOPED_TRACE(request.dump());
        Children before = forkedChildren();
        auto inFlight = std::async(std::launch::async, [&] { return callFrom("127.0.0.2", port(), config_, request); });
        pid_t victim = busyHelper(before);
        ASSERT_NE(victim, 0) << "no helper took the hash";
        ASSERT_EQ(::kill(victim, SIGKILL), 0);
        ASSERT_TRUE(answered(inFlight)) << "the request whose helper died was never answered";
        Answer a = inFlight.get();
        EXPECT_EQ(a.status, 200) << a.body.dump();
        EXPECT_TRUE(a.body.contains("result")) << a.body.dump();
        Children after = forkedChildren();
        EXPECT_EQ(after.alive.size(), 2u) << "the dead helper was not replaced";
        EXPECT_FALSE(after.alive.count(victim));
        EXPECT_TRUE(after.zombies.empty()) << "a dead helper was never waited for";
    }
    json signUpLogin = signUp;
    signUpLogin["action"] = "getUser";
    EXPECT_TRUE(loggedIn(callFrom("127.0.0.3", port(), config_, signUpLogin)));
    Answer taken = callFrom("127.0.0.3", port(), config_, signUp);
    EXPECT_EQ(taken.body.value("errorCode", 0), 202) << taken.body.dump();

    // Killed between hashes: every helper dies while idle, then two logins arrive together.
    Children idle = forkedChildren();
    for (auto [pid, ticks] : idle.alive) {
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        waitUntilDead(pid);
    }
    auto one = std::async(std::launch::async, [&] { return callFrom("127.0.0.4", port(), config_, login); });
    auto two = std::async(std::launch::async, [&] { return callFrom("127.0.0.5", port(), config_, login); });
    ASSERT_TRUE(answered(one) && answered(two)) << "a login after the helpers died was never answered";
    EXPECT_TRUE(loggedIn(one.get()));
    EXPECT_TRUE(loggedIn(two.get()));
    Children fresh = forkedChildren();
    EXPECT_EQ(fresh.alive.size(), 2u) << "the dead helpers were not replaced";
    for (auto [pid, ticks] : idle.alive) EXPECT_FALSE(fresh.alive.count(pid));
    EXPECT_TRUE(fresh.zombies.empty());

    // Later logins are hashed by the new helpers, not in the server.
    EXPECT_TRUE(loggedIn(callFrom("127.0.0.6", port(), config_, login)));
    long before = 0, after = 0;
    for (auto [pid, ticks] : fresh.alive) before += ticks;
    for (auto [pid, ticks] : forkedChildren().alive) after += ticks;
    EXPECT_GT(after, before) << "the login was not hashed by a helper";
}

TEST_P(AdmissionTest, WritesThatWaitedPastTheDeadlineAreToldToRetryAndNotStored) {
    restart([](server::ServerConfig& c) { c.queueDeadlineMs = 250; });
    auto record = [](const char* name) { return json{{"username", name}, {"score", 5}, {"platform", "Win"}}; };
    // Another program holds the database's write lock for a while (a backup, say): the group being
    // written waits for it, and the write queued behind that group waits past its deadline.
    auto other = server::openSqlite((dir_ / "scores.sqlite").string());
    other->exec("BEGIN IMMEDIATE");
    auto first = std::async(std::launch::async, [&] {
        return callFrom("127.0.0.2", port(), config_, record("early001"), "/1/objects/Score");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto queued = std::async(std::launch::async, [&] {
        return callFrom("127.0.0.3", port(), config_, record("late0001"), "/1/objects/Score");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    other->exec("COMMIT");

    Answer stored = first.get();
    EXPECT_EQ(stored.status, 200) << "a group that waited for the lock is still written: " << stored.body.dump();
    Answer late = queued.get();
    EXPECT_EQ(late.status, 503) << late.body.dump();
    EXPECT_EQ(late.retryAfter, "1");
    EXPECT_EQ(late.body.value("errorCode", 0), 503);
    Reply found = call("GET", "/1/objects/Score?where=%7B%22username%22%3A%22late0001%22%7D");
    EXPECT_EQ(found.body["result"], json::array()) << "a write answered 503 was stored: " << found.raw;
    EXPECT_EQ(callFrom("127.0.0.3", port(), config_, record("late0001"), "/1/objects/Score").status, 200)
        << "sent again, it is written";
}

INSTANTIATE_TEST_SUITE_P(Sqlite, AdmissionTest, ::testing::Values("sqlite"));

}  // namespace
}  // namespace quillow::test
