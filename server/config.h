#pragma once
// Server settings: defaults, command line, and the key file kept in the data folder.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillow::server {

struct ServerConfig {
    std::string bind = "127.0.0.1";
    std::uint16_t port = 8080;  // 0 picks a free port
    std::string dataDir = "quillow-data";
    std::string databaseUrl;  // PostgreSQL connection string; empty = SQLite in dataDir
    std::string appId;
    std::string apiKey;
    std::string geoipPath = "/usr/share/GeoIP/GeoIP.dat";
    std::string geoipV6Path = "/usr/share/GeoIP/GeoIPv6.dat";
    std::string defaultCountry = "US";  // loopback, private and unknown addresses
    int threads = 2;                    // I/O threads
    int workers = 2;                    // request handlers (database, password hashing)
    std::size_t maxBody = 16 * 1024;
    int maxJsonDepth = 8;
    int maxLimit = 1000;
    std::int64_t maxScore = 1'000'000'000;
    int readTimeoutMs = 10'000;  // from a request's first byte to its last
    int idleTimeoutMs = 60'000;  // a keep-alive connection with no request
    int maxConnections = 10'000;
    double rateLimit = 100;  // requests per second per address
    double rateBurst = 300;
    bool rateLimitLoopback = false;  // local tools and tests are not throttled unless asked
    // libsodium crypto_pwhash cost; the defaults are its "interactive" level.
    unsigned long long pwhashOps = 2;
    std::size_t pwhashMem = 64ull * 1024 * 1024;
    bool quiet = false;
};

struct ParseResult {
    std::optional<ServerConfig> config;  // empty: exit with `exitCode`
    int exitCode = 0;
    std::string message;  // help text or error
};

ParseResult parseCommandLine(const std::vector<std::string>& args);
std::string helpText();

// Fills appId/apiKey not given on the command line from "<dataDir>/server.json", creating the
// file (mode 0600) with a new key when it does not exist. Returns the file's path.
std::string loadOrCreateKeys(ServerConfig& config);

std::string newApiKey();  // a random UUID (version 4) in canonical form

}  // namespace quillow::server
