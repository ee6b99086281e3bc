#pragma once
// Starts the real server on a free loopback port and talks HTTP to it; optionally inside a
// throwaway PostgreSQL cluster.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "server/config.h"
#include "server/http_server.h"

namespace quillow::test {

struct Reply {
    int status = 0;
    nlohmann::json body;
    std::string raw;
    std::string retryAfter;  // the header, when sent
};

struct Header {
    std::string name, value;
};

// One request on a fresh connection.
Reply httpCall(std::uint16_t port, const std::string& method, const std::string& target, const std::string& body,
               const std::vector<Header>& headers);
// Sends raw bytes and returns whatever comes back before the server closes (or `waitMs` passes).
std::string rawExchange(std::uint16_t port, const std::string& bytes, int waitMs = 2000);

std::filesystem::path makeTempDir(const std::string& prefix);

// A PostgreSQL cluster under a temp folder, run by an unprivileged user, reachable only through a
// unix socket in that folder. Started once for the whole program.
class PostgresCluster {
public:
    static PostgresCluster* instance();  // nullptr when the binaries are missing or start failed
    static std::string whyUnavailable();
    std::string newDatabase();  // a connection string to a new, empty database
    void restart();             // stops the cluster and starts it again (every connection breaks)
    ~PostgresCluster();

private:
    PostgresCluster() = default;
    bool start();
    std::string run(const std::string& command, int* status);
    std::filesystem::path dir_;
    std::string bin_, user_, error_;
    std::string startCommand_;
    int port_ = 0;
    int databases_ = 0;
};

server::ServerConfig testConfig(const std::filesystem::path& dataDir);

class ServerTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override;
    void TearDown() override;
    // Restarts with changed settings (same database).
    void restart(const std::function<void(server::ServerConfig&)>& change);

    Reply call(const std::string& method, const std::string& target, const nlohmann::json& body = nullptr);
    Reply callRaw(const std::string& method, const std::string& target, const std::string& body,
                  const std::vector<Header>& headers);
    Reply leaderboard(const nlohmann::json& body) { return call("POST", "/1/code/leaderboard", body); }
    // Creates a Score record and returns its id; its write token is kept in `tokens_`.
    std::string create(const std::string& username, int score, const std::string& city = "",
                       const std::string& cls = "Score");
    // An update as the record's creator sends it.
    Reply update(const std::string& id, nlohmann::json change, const std::string& cls = "Score");
    std::map<std::string, std::string> tokens_;
    std::vector<Header> authHeaders() const;
    std::uint16_t port() const { return server_->port(); }

    server::ServerConfig config_;
    std::unique_ptr<server::HttpServer> server_;
    std::filesystem::path dir_;
};

}  // namespace quillow::test
