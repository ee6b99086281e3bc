// The server process at the edge of its resources: out of file descriptors, out of disk space
// (a file-size limit on the process stands for a full disk), and killed outright. Each runs the
// real quillow-server in a child process, with any limit set before it starts.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

// clang-format off
#include <utility>  // Boost 1.74 asio uses std::exchange without including <utility>
// clang-format on
#include <boost/asio.hpp>

#include "server/sql.h"
#include "server_harness.h"

namespace quillow::test {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using nlohmann::json;
using namespace std::chrono_literals;

const char* kAppId = "quillow-test";
const char* kApiKey = "0f8e6a52-3c1d-4b7e-9a21-5d4c3b2a1f00";

std::uint16_t unusedPort() {
    asio::io_context ioc;
    tcp::acceptor a(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return a.local_endpoint().port();
}

bool accepting(std::uint16_t port) {
    asio::io_context ioc;
    tcp::socket s(ioc);
    boost::system::error_code ec;
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    return !ec;
}

// quillow-server in a child process, with one resource limit (soft) set before it starts.
class ChildServer {
public:
    // `soft` replaces the resource's soft limit, and `hard` (unless 0) its hard limit too.
    ChildServer(const std::filesystem::path& dataDir, int resource, rlim_t soft,
                const std::vector<std::string>& extra = {}, rlim_t hard = 0)
        : port_(unusedPort()) {
        const std::string binary = (std::filesystem::path(QUILLOW_BINARY_DIR) / "server/quillow-server").string();
        std::vector<std::string> args = {binary,
                                         "--port",
                                         std::to_string(port_),
                                         "--data-dir",
                                         dataDir,
                                         "--app-id",
                                         kAppId,
                                         "--api-key",
                                         kApiKey,
                                         "--threads",
                                         "1",
                                         "--workers",
                                         "2",
                                         "--default-country",
                                         "FR",
                                         "--rank-all-records"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string log = (dataDir.parent_path() / "server.log").string();
        pid_ = fork();
        if (pid_ == 0) {
            // Writing past a file-size limit fails with EFBIG, as on a full disk, instead of killing.
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{};
            getrlimit(resource, &limit);
            limit.rlim_cur = soft;
            if (hard != 0) limit.rlim_max = hard;
            setrlimit(resource, &limit);
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (fd >= 0) dup2(fd, 2);
            execv(argv[0], argv.data());
            _exit(127);
        }
        for (int i = 0; i < 200 && !accepting(port_); ++i) std::this_thread::sleep_for(50ms);
    }
    ~ChildServer() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    // Killed outright, with no chance to finish anything.
    void killNow() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    // Sets the soft limit again from outside (the disk has room again).
    void limit(int resource, rlim_t soft) const {
        rlimit l{};
        prlimit(pid_, static_cast<__rlimit_resource>(resource), nullptr, &l);
        l.rlim_cur = soft;
        prlimit(pid_, static_cast<__rlimit_resource>(resource), &l, nullptr);
    }
    // CPU seconds the process has used.
    double cpuSeconds() const {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        double ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i >= 14) ticks += std::stod(field);  // utime, stime
        return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

    Reply call(const std::string& method, const std::string& target, const json& body = nullptr) const {
        return httpCall(
            port_, method, target, body.is_null() ? "" : body.dump(),
            {{"X-Halvern-APP-ID", kAppId}, {"X-Halvern-API-KEY", kApiKey}, {"Content-Type", "application/json"}});
    }

private:
    std::uint16_t port_;
    pid_t pid_ = -1;
};

std::string request() {
    return std::string("GET /1/objects/Score?limit=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Halvern-APP-ID: ") + kAppId +
           "\r\nX-Halvern-API-KEY: " + kApiKey + "\r\n\r\n";
}

// A keep-alive client that sends one request and waits up to 5 s for the answer's first bytes.
struct HeldClient {
    std::unique_ptr<tcp::socket> socket;
    bool served = false;  // answered 200
    bool closed = false;  // closed or reset by the server without an answer
};

HeldClient connectAndAsk(asio::io_context& ioc, std::uint16_t port) {
    HeldClient c{std::make_unique<tcp::socket>(ioc)};
    c.socket->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    timeval tv{5, 0};
    setsockopt(c.socket->native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    asio::write(*c.socket, asio::buffer(request()));
    char buf[4096];
    const ssize_t n = ::recv(c.socket->native_handle(), buf, sizeof buf, 0);
    c.served = n > 0 && std::string(buf, static_cast<size_t>(n)).rfind("HTTP/1.1 200", 0) == 0;
    c.closed = n == 0 || (n < 0 && errno == ECONNRESET);
    return c;
}

// Out of descriptors, a connection waiting to be accepted is taken and closed at once (a spare
// descriptor is kept for that) and the accept loop pauses instead of spinning; once connections
// go, the server serves again.
TEST(ServerLimits, OutOfDescriptorsTurnsClientsAwayWithoutSpinningAndRecovers) {
    auto dir = makeTempDir("quillow-emfile-");
    {
        // The server raises a soft descriptor limit by itself: the hard one is what holds it.
        ChildServer server(dir / "data", RLIMIT_NOFILE, 64, {}, 64);
        ASSERT_TRUE(accepting(server.port())) << "server did not start";
        ASSERT_EQ(server.call("GET", "/1/objects/Score").status, 200);

        // Keep-alive clients until the server has no descriptor left: the first ones are served,
        // the later ones are closed without an answer.
        asio::io_context ioc;
        std::vector<std::unique_ptr<tcp::socket>> held;
        int served = 0, closed = 0;
        for (int i = 0; i < 80; ++i) {
            HeldClient c = connectAndAsk(ioc, server.port());
            if (c.served)
                ++served;
            else if (c.closed)
                ++closed;
            else
                ADD_FAILURE() << "neither answered nor closed within 5 s (connection " << i << ")";
            held.push_back(std::move(c.socket));
        }
        EXPECT_GT(served, 10);
        EXPECT_GT(closed, 10) << "the limit of 64 descriptors was never reached";

        // Clients keep knocking while nothing is free: a spinning accept loop would burn a whole core.
        const double before = server.cpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 20; ++i) {
            tcp::socket s(ioc);
            s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
            std::this_thread::sleep_for(50ms);
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(server.cpuSeconds() - before, 0.5 * wall) << "the accept loop spins while out of descriptors";

        held.clear();
        bool back = false;
        for (int i = 0; i < 50 && !back; ++i) {
            back = server.call("GET", "/1/objects/Score?limit=1").status == 200;
            if (!back) std::this_thread::sleep_for(100ms);
        }
        EXPECT_TRUE(back) << "not serving again after the connections closed";
    }
    std::filesystem::remove_all(dir);
}

// The usual soft limit of descriptors (1,024) is far below the connection cap: the server asks
// for more itself, up to the hard limit, so a low soft limit does not turn clients away.
TEST(ServerLimits, ALowSoftDescriptorLimitIsRaisedForTheConnections) {
    constexpr int kHeld = 300;
    rlimit mine{};
    getrlimit(RLIMIT_NOFILE, &mine);
    if (mine.rlim_max != RLIM_INFINITY && mine.rlim_max < 2 * kHeld)
        GTEST_SKIP() << "hard descriptor limit " << mine.rlim_max << " too low for this test";
    auto dir = makeTempDir("quillow-nofile-");
    {
        ChildServer server(dir / "data", RLIMIT_NOFILE, 64);
        ASSERT_TRUE(accepting(server.port())) << "server did not start";
        asio::io_context ioc;
        std::vector<std::unique_ptr<tcp::socket>> held;
        int served = 0;
        for (int i = 0; i < kHeld; ++i) {
            HeldClient c = connectAndAsk(ioc, server.port());
            served += c.served;
            held.push_back(std::move(c.socket));
        }
        EXPECT_EQ(served, kHeld) << "connections beyond a soft limit of 64 descriptors were turned away";
    }
    std::filesystem::remove_all(dir);
}

// A full disk fails the writes that cannot be stored, and only them: every acknowledged record
// is kept, no refused one appears, the ranks agree with the records, and once there is room
// again every write succeeds, with nothing to restart.
TEST(ServerLimits, AFullDiskFailsWritesCleanlyAndWritingResumesFully) {
    auto dir = makeTempDir("quillow-full-");
    std::set<std::string> stored;
    int refused = 0;
    int next = 0;
    auto create = [&](const ChildServer& server) {
        char name[9];
        std::snprintf(name, sizeof name, "full%04d", next);
        Reply r = server.call("POST", "/1/objects/Score",
                              {{"username", name}, {"score", next % 97}, {"platform", "Win"}, {"city", "Lyon"}});
        ++next;
        if (r.body.contains("result")) {
            stored.insert(r.body["result"].value("objectId", ""));
            return true;
        }
        EXPECT_EQ(r.status, 500) << r.raw;
        ++refused;
        return false;
    };
    auto checkAgrees = [&](const ChildServer& server) {
        json all = server.call("GET", "/1/objects/Score?limit=1000").body["result"];
        std::set<std::string> ids;
        for (auto& r : all) ids.insert(r.value("objectId", ""));
        EXPECT_EQ(ids, stored) << "acknowledged records and stored records differ";
        for (int above : {-1, 20, 50, 90}) {
            std::int64_t expected = 0;
            for (auto& r : all) expected += r["score"].get<int>() > above;
            Reply rank = server.call("POST", "/1/code/leaderboard",
                                     {{"action", "getObjectCount"},
                                      {"scoreDB", "Score"},
                                      {"query", {{"score", {{"$gt", above}}}, {"city", "Lyon"}}}});
            EXPECT_EQ(rank.body["result"], expected) << "above " << above;
        }
    };
    {
        ChildServer server(dir / "data", RLIMIT_FSIZE, 96 * 1024);
        ASSERT_TRUE(accepting(server.port())) << "server did not start";
        // Until the files are full: a checkpoint that cannot grow the database lets the WAL fill.
        int failedInARow = 0;
        while (next < 900 && failedInARow < 10) failedInARow = create(server) ? 0 : failedInARow + 1;
        ASSERT_GT(refused, 0) << "the file-size limit was never reached";
        EXPECT_FALSE(stored.empty()) << "nothing was stored before the files were full";
        checkAgrees(server);
        // The client is told only that the write failed; the log says why.
        std::ifstream logFile(dir / "server.log");
        const std::string log((std::istreambuf_iterator<char>(logFile)), {});
        const std::string failed = "request failed (500): POST /1/objects/Score: the write transaction failed: ";
        auto at = log.find(failed);
        ASSERT_NE(at, std::string::npos) << log;
        EXPECT_NE(log.substr(at, log.find('\n', at) - at).find("disk"), std::string::npos) << log;

        server.limit(RLIMIT_FSIZE, RLIM_INFINITY);
        for (int i = 0; i < 40; ++i) EXPECT_TRUE(create(server)) << "write " << i << " after room was made";
        checkAgrees(server);
    }
    // Stored for good: a new process loads the same.
    ChildServer again(dir / "data", RLIMIT_FSIZE, RLIM_INFINITY);
    checkAgrees(again);
    EXPECT_TRUE(create(again));
    std::filesystem::remove_all(dir);
}

// A write is answered only after its commit: killing the server at any moment loses no
// acknowledged create or update, and the ranks loaded again agree with the records.
class ServerKilled : public ::testing::TestWithParam<std::string> {};

TEST_P(ServerKilled, NoAcknowledgedWriteIsLost) {
    std::vector<std::string> extra = {"--max-limit", "100000"};
    if (GetParam() == "postgres") {
        auto* cluster = PostgresCluster::instance();
        if (!cluster) GTEST_SKIP() << "PostgreSQL tests skipped: " << PostgresCluster::whyUnavailable();
        extra.insert(extra.end(), {"--database", cluster->newDatabase()});
    }
    auto dir = makeTempDir("quillow-killed-");
    const char* cities[] = {"Lyon", "Brest"};
    std::mutex mutex;
    // Per acknowledged record the scores it may hold: one, or two while an update was unanswered.
    std::map<std::string, std::set<int>> scores;
    std::mt19937 rng(11);
    for (int round = 0; round < 5; ++round) {
        auto server = std::make_unique<ChildServer>(dir / "data", RLIMIT_FSIZE, RLIM_INFINITY, extra);
        ASSERT_TRUE(accepting(server->port())) << "server did not start";
        std::atomic<bool> stop{false};
        std::atomic<int> acknowledged{0};
        std::vector<std::thread> clients;
        for (int t = 0; t < 4; ++t)
            clients.emplace_back([&, t] {
                std::vector<std::pair<std::string, std::string>> mine;  // id, write token
                for (int i = 0; i < 2000 && !stop; ++i) {
                    try {
                        if (i % 3 == 2 && !mine.empty()) {
                            auto& [id, token] = mine[static_cast<std::size_t>(i) % mine.size()];
                            const int score = (i * 7 + t) % 100;
                            {
                                std::lock_guard lock(mutex);
                                scores[id].insert(score);
                            }
                            Reply r = server->call("PUT", "/1/objects/Score/" + id,
                                                   {{"score", score}, {"writeToken", token}});
                            if (r.status != 200 || !r.body.contains("result")) continue;
                            std::lock_guard lock(mutex);
                            scores[id] = {score};
                        } else {
                            std::string name = std::to_string(100000 + i);  // 8 characters
                            name = "k" + std::to_string(round) + std::to_string(t) + name.substr(1);
                            const int score = (i * 13 + t) % 100;
                            Reply r = server->call(
                                "POST", "/1/objects/Score",
                                {{"username", name}, {"score", score}, {"platform", "Win"}, {"city", cities[i % 2]}});
                            if (!r.body.contains("result")) continue;
                            mine.emplace_back(r.body["result"]["objectId"], r.body["result"]["writeToken"]);
                            std::lock_guard lock(mutex);
                            scores[mine.back().first] = {score};
                        }
                        ++acknowledged;
                    } catch (const std::exception&) {
                        // The connection broke when the server was killed: this write's outcome is unknown.
                    }
                }
            });
        // Killed at some moment while writes are coming in.
        while (acknowledged < 20) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution(20, 300)(rng)));
        server->killNow();
        stop = true;
        for (auto& c : clients) c.join();

        ChildServer again(dir / "data", RLIMIT_FSIZE, RLIM_INFINITY, extra);
        ASSERT_TRUE(accepting(again.port())) << "server did not start again after the kill";
        json all = again.call("GET", "/1/objects/Score?limit=100000").body["result"];
        std::map<std::string, int> stored;
        for (auto& r : all) stored[r.value("objectId", "")] = r["score"].get<int>();
        for (auto& [id, allowed] : scores) {
            auto found = stored.find(id);
            ASSERT_NE(found, stored.end()) << "round " << round << ": acknowledged record " << id << " was lost";
            EXPECT_TRUE(allowed.count(found->second))
                << "round " << round << ": " << id << " holds " << found->second << ", not an acknowledged score";
        }
        for (const char* city : cities)
            for (int above : {-1, 30, 80}) {
                std::int64_t expected = 0;
                for (auto& r : all) expected += r.value("city", "") == city && r["score"].get<int>() > above;
                Reply rank = again.call("POST", "/1/code/leaderboard",
                                        {{"action", "getObjectCount"},
                                         {"scoreDB", "Score"},
                                         {"query", {{"score", {{"$gt", above}}}, {"city", city}}}});
                EXPECT_EQ(rank.body["result"], expected) << "round " << round << ", " << city << " above " << above;
            }
    }
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Storage, ServerKilled, ::testing::Values("sqlite", "postgres"));

// The readers' backstop: a statement that runs past its time limit is stopped with an error, and
// the connection serves the next one.
class StatementLimit : public ::testing::TestWithParam<std::string> {};

TEST_P(StatementLimit, ALongStatementIsStoppedAndTheConnectionGoesOn) {
    const server::SqlOpenOptions reader{true, 200};
    std::unique_ptr<server::SqlDb> db;
    auto dir = makeTempDir("quillow-limit-");
    if (GetParam() == "postgres") {
        auto* cluster = PostgresCluster::instance();
        if (!cluster) GTEST_SKIP() << "PostgreSQL tests skipped: " << PostgresCluster::whyUnavailable();
        db = server::openPostgres(cluster->newDatabase(), reader);
    } else {
        const std::string path = (dir / "limit.sqlite").string();
        server::openSqlite(path)->exec("CREATE TABLE t (x INTEGER)");
        db = server::openSqlite(path, reader);
    }
    // Minutes of work without the limit.
    const std::string slow =
        "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 2000000000) SELECT COUNT(*) FROM s";
    EXPECT_THROW(db->query(slow, {}), server::SqlError);
    auto rows = db->query("SELECT 1 + 1", {});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].value_or(""), "2");
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Storage, StatementLimit, ::testing::Values("sqlite", "postgres"));

}  // namespace
}  // namespace quillow::test
