/*
 * Runs the server tests against a real HttpServer on loopback, with SQLite or a real PostgreSQL
 * behind it. SetUp makes a temporary directory and a config, then starts the server; call() sends
 * JSON through httpCall, and TearDown stops the server before deleting the directory. One
 * PostgreSQL cluster is started at first need and shared by the whole process, each test getting
 * its own database in it. create() keeps each record's write token by id, which is where update()
 * finds it.
 */
#include "server_harness.h"

#include <unistd.h>

// clang-format off
#include <utility>  // Boost 1.74 asio uses std::exchange without including <utility>
// clang-format on
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <fstream>
#include <random>

namespace quillow::test {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Sends one request on its own connection. A failure to connect or read throws, while an HTTP
// error status comes back in the Reply.
Reply httpCall(std::uint16_t port, const std::string& method, const std::string& target, const std::string& body,
               const std::vector<Header>& headers) {
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.expires_after(std::chrono::seconds(10));
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    http::request<http::string_body> req(http::string_to_verb(method), target, 11);
    req.set(http::field::host, "127.0.0.1");
    for (auto& h : headers) req.set(h.name, h.value);
    req.body() = body;
    req.prepare_payload();
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Beast's default limit for a response is 8 MB, and a longer body would make the read throw.
    parser.body_limit(64 * 1024 * 1024);
    http::read(stream, buffer, parser);
    Reply reply;
    reply.status = static_cast<int>(parser.get().result_int());
    reply.raw = parser.get().body();
    // With exceptions off, a body that is not JSON becomes a discarded value: contains() is false
    // on it, and raw still holds the text.
    reply.body = nlohmann::json::parse(reply.raw, nullptr, false);
    reply.retryAfter = std::string(parser.get()[http::field::retry_after]);
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    return reply;
}

// Sends the bytes untouched and collects the answer until the peer closes, an error occurs or
// nothing comes for waitMs. The wait starts anew at each recv, so the whole call can last longer.
std::string rawExchange(std::uint16_t port, const std::string& bytes, int waitMs) {
    asio::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    asio::write(socket, asio::buffer(bytes));
    std::string out;
    // 1500 ms becomes 1 s and 500,000 µs. Zero would mean no timeout at all, so waitMs must be
    // positive.
    timeval tv{waitMs / 1000, (waitMs % 1000) * 1000};
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char chunk[4096];
    for (;;) {
        ssize_t n = ::recv(socket.native_handle(), chunk, sizeof chunk, 0);
        if (n <= 0) break;
        out.append(chunk, static_cast<size_t>(n));
    }
    return out;
}

std::filesystem::path makeTempDir(const std::string& prefix) {
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer.
    std::string templ = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    return templ;
}

// ---- PostgreSQL -------------------------------------------------------------------------------

namespace {
// Takes the greatest path as text, 16 over 14 for instance, among versions that have initdb. An
// empty answer makes start() give up.
std::string findPgBin() {
    namespace fs = std::filesystem;
    if (!fs::exists("/usr/lib/postgresql")) return "";
    std::string best;
    for (auto& entry : fs::directory_iterator("/usr/lib/postgresql"))
        if (fs::exists(entry.path() / "bin/initdb") && entry.path().string() > best) best = entry.path().string();
    return best.empty() ? "" : best + "/bin";
}
int freePort() {
    asio::io_context ioc;
    tcp::acceptor a(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return a.local_endpoint().port();
}
std::unique_ptr<PostgresCluster>& clusterSlot() {
    static std::unique_ptr<PostgresCluster> slot;
    return slot;
}
// Kept outside the cluster, because one that fails to start is destroyed inside instance(), its
// error_ with it.
std::string& clusterError() {
    static std::string error;
    return error;
}
}  // namespace

// The command goes through a shell, and its stderr is returned with its output. status gets
// pclose's raw value, or -1 if no pipe opened; callers only compare it with zero.
std::string PostgresCluster::run(const std::string& command, int* status) {
    // initdb and postgres refuse to run as root; CI runs as root, so step down to an unprivileged user.
    std::string full = user_.empty() ? command : "runuser -u " + user_ + " -- " + command;
    FILE* pipe = popen((full + " 2>&1").c_str(), "r");
    std::string out;
    char buf[512];
    while (pipe && fgets(buf, sizeof buf, pipe)) out += buf;
    int rc = pipe ? pclose(pipe) : -1;
    if (status) *status = rc;
    return out;
}

bool PostgresCluster::start() {
    bin_ = findPgBin();
    if (bin_.empty()) {
        error_ = "PostgreSQL binaries not found under /usr/lib/postgresql (tools/install-deps.sh installs them)";
        return false;
    }
    if (geteuid() == 0) user_ = "nobody";
    dir_ = makeTempDir("quillow-pg-");
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
    // mkdtemp gave the directory to root alone, so the unprivileged user must own it before initdb
    // can write there.
    if (!user_.empty() && std::system(("chown " + user_ + " " + dir_.string()).c_str()) != 0) {
        error_ = "cannot hand " + dir_.string() + " to " + user_;
        return false;
    }
    int status = 0;
    std::string out =
        run(bin_ + "/initdb --no-sync --auth=trust -U quillow -E UTF8 -D " + dir_.string() + "/data", &status);
    if (status != 0) {
        error_ = "initdb failed: " + out;
        return false;
    }
    port_ = freePort();
    // The server listens only on a Unix socket in dir_, and the port just names the socket file.
    // -w waits until it is ready. -l sends its output to a file; otherwise it would hold run()'s
    // pipe open and the reading loop would not end.
    startCommand_ = bin_ + "/pg_ctl -w -t 30 -D " + dir_.string() + "/data -l " + dir_.string() + "/log -o \"-p " +
                    std::to_string(port_) + " -k " + dir_.string() +
                    " -c listen_addresses='' -c fsync=off -c synchronous_commit=off -c full_page_writes=off\" start";
    out = run(startCommand_, &status);
    if (status != 0) {
        error_ = "pg_ctl start failed: " + out;
        return false;
    }
    return true;
}

// A fast stop drops the clients but shuts down cleanly, so the databases survive. The same start
// command keeps the socket directory and port, so strings from newDatabase() still work.
void PostgresCluster::restart() {
    int status = 0;
    std::string out = run(bin_ + "/pg_ctl -w -D " + dir_.string() + "/data -m fast stop", &status);
    if (status != 0) throw std::runtime_error("pg_ctl stop failed: " + out);
    out = run(startCommand_, &status);
    if (status != 0) throw std::runtime_error("pg_ctl start failed: " + out);
}

PostgresCluster::~PostgresCluster() {
    // start() sets port_ only after initdb succeeds, so an earlier failure leaves nothing to stop.
    // Immediate mode skips the orderly shutdown, as the data is deleted next.
    if (port_ != 0) run(bin_ + "/pg_ctl -w -D " + dir_.string() + "/data -m immediate stop", nullptr);
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

PostgresCluster* PostgresCluster::instance() {
    static bool tried = false;
    if (!tried) {
        // Set before the attempt, so a failure is remembered and later callers get null at once
        // instead of repeating initdb.
        tried = true;
        std::unique_ptr<PostgresCluster> cluster(new PostgresCluster());
        if (cluster->start())
            clusterSlot() = std::move(cluster);
        else
            clusterError() = cluster->error_;
    }
    return clusterSlot().get();
}

std::string PostgresCluster::whyUnavailable() { return clusterError(); }

std::string PostgresCluster::newDatabase() {
    std::string name = "t" + std::to_string(++databases_);
    // libpq reads a host that starts with a slash as a socket directory.
    std::string base = "host=" + dir_.string() + " port=" + std::to_string(port_) + " user=quillow";
    int status = 0;
    std::string out = run(bin_ + "/psql \"" + base + " dbname=postgres\" -qc 'CREATE DATABASE " + name + "'", &status);
    if (status != 0) throw std::runtime_error("CREATE DATABASE failed: " + out);
    return base + " dbname=" + name;
}

// ---- the server under test --------------------------------------------------------------------

server::ServerConfig testConfig(const std::filesystem::path& dataDir) {
    server::ServerConfig c;
    c.port = 0;
    c.dataDir = dataDir.string();
    c.appId = "quillow-test";
    c.apiKey = "0f8e6a52-3c1d-4b7e-9a21-5d4c3b2a1f00";
    c.defaultCountry = "FR";
    c.quiet = true;
    // The cheapest hash libsodium allows: the tests check where it is used, not how slow it is.
    c.pwhashOps = 1;
    c.pwhashMem = 8192;
    c.idleTimeoutMs = 5000;
    // Most tests store and count records sent without recordings; the tests of what is ranked
    // count verified records alone, as a server does by default.
    c.rankAllRecords = true;
    c.requireProgress = false;  // tests of progress turn it on
    return c;
}

void ServerTest::SetUp() {
    dir_ = makeTempDir("quillow-server-test-");
    config_ = testConfig(dir_);
    if (GetParam() == "postgres") {
        auto* cluster = PostgresCluster::instance();
        // The skip returns from SetUp with server_ still null, so a derived SetUp must check
        // IsSkipped() before going on. TearDown still runs and removes the directory.
        if (!cluster) GTEST_SKIP() << "PostgreSQL tests skipped: " << PostgresCluster::whyUnavailable();
        config_.databaseUrl = cluster->newDatabase();
    }
    server_ = std::make_unique<server::HttpServer>(config_);
    server_->start();
}

void ServerTest::TearDown() {
    server_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

// The old server is gone before the new one opens the same data. Changes to config_ add up: a
// later restart keeps what earlier ones set.
void ServerTest::restart(const std::function<void(server::ServerConfig&)>& change) {
    server_.reset();
    change(config_);
    server_ = std::make_unique<server::HttpServer>(config_);
    server_->start();
}

std::vector<Header> ServerTest::authHeaders() const {
    return {{"X-Halvern-APP-ID", config_.appId},
            {"X-Halvern-API-KEY", config_.apiKey},
            {"Content-Type", "application/json"}};
}

Reply ServerTest::callRaw(const std::string& method, const std::string& target, const std::string& body,
                          const std::vector<Header>& headers) {
    return httpCall(port(), method, target, body, headers);
}

Reply ServerTest::call(const std::string& method, const std::string& target, const nlohmann::json& body) {
    return callRaw(method, target, body.is_null() ? "" : body.dump(), authHeaders());
}

std::string ServerTest::create(const std::string& username, int score, const std::string& city,
                               const std::string& cls) {
    nlohmann::json body = {{"username", username}, {"score", score}, {"platform", "Android"}};
    if (!city.empty()) body["city"] = city;
    Reply r = call("POST", "/1/objects/" + cls, body);
    EXPECT_EQ(r.status, 200) << r.raw;
    EXPECT_TRUE(r.body.contains("result")) << r.raw;
    // EXPECT does not leave the function, so this stops a failed create from reading a missing
    // result.
    if (!r.body.contains("result")) return "";
    std::string id = r.body["result"].value("objectId", "");
    tokens_[id] = r.body["result"].value("writeToken", "");
    return id;
}

// change is a copy, so the caller's object stays without the token. An id that create() never
// returned is sent with an empty one.
Reply ServerTest::update(const std::string& id, nlohmann::json change, const std::string& cls) {
    change["writeToken"] = tokens_[id];
    return call("PUT", "/1/objects/" + cls + "/" + id, change);
}

}  // namespace quillow::test
