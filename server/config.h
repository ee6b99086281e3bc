#pragma once
// Server settings: defaults, command line, and the key file kept in the data folder.
#include <cstdint>
#include <functional>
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
    std::string sessionSecret;  // signs login session tokens; a random one per run when empty
    std::string geoipPath = "/usr/share/GeoIP/GeoIP.dat";
    std::string geoipV6Path = "/usr/share/GeoIP/GeoIPv6.dat";
    std::string defaultCountry = "US";  // loopback, private and unknown addresses
    // Where players reach this server from outside ("https://quillow.example"): the records of
    // verified games then carry the link to watch them. Empty: no links.
    std::string publicUrl;
    int threads = 2;             // I/O threads
    int workers = 4;             // database readers (get by id, lookups by name)
    int hashThreads = 2;         // password hashing, kept apart from everything else
    int hashQueue = 16;          // logins waiting for a hashing thread; more are told to retry
    int queueDeadlineMs = 2000;  // work not started by then is answered 503 with Retry-After
    std::size_t maxBody = 16 * 1024;
    int maxJsonDepth = 8;
    int maxLimit = 1000;
    std::int64_t maxScore = 1'000'000'000;
    int readTimeoutMs = 10'000;  // from a request's first byte to its last
    int idleTimeoutMs = 60'000;  // a keep-alive connection with no request
    int maxConnections = 10'000;
    int maxConnectionsPerAddress = 64;  // an IPv6 client counts by its /64
    double rateLimit = 100;             // requests per second per address
    double rateBurst = 300;
    bool rateLimitLoopback = false;  // local tools and tests are not throttled unless asked
    // libsodium crypto_pwhash cost; the defaults are its "interactive" level.
    unsigned long long pwhashOps = 2;
    std::size_t pwhashMem = 64ull * 1024 * 1024;
    bool quiet = false;
    // Scores sent with their game's recording are checked by replaying it with the game binary.
    std::string verifierBinary;   // empty: recordings are stored unverified, unchecked
    bool verifierChosen = false;  // --verifier given; otherwise the game installed beside the server
    std::string verifierUser;     // the verifiers' account under a root server; "": quillow-verifier or an unused id
    int verifyWorkers = 2;        // replays at once; more wait, and past the deadline are left unverified
    int verifyQueue = 1024;       // recordings waiting beyond those replaying (and at most 32 MiB of them)
    int verifyDeadlineMs = 30'000;
    int verifyTimeoutMs = 10'000;  // wall time of one replay
    int verifyCpuSeconds = 5;
    long long verifyMemoryBytes = 1ll << 30;
    std::size_t maxRecording = 256 * 1024;  // bytes of one recording, before its Base64
    std::string webDir;                     // the browser build served at /; empty: only the API
    std::string citiesPath;                 // GeoNames city table for nearestCity; empty: the route answers 501
    int verifyPerAddress = 4;               // recordings one address may have waiting or replaying
    // Ranks and lists by score count verified records alone unless the operator asks for all.
    bool rankAllRecords = false;
    // A verified score's game must have been followed in its player's progress (server/progress.h);
    // off: its replay alone verifies it, as before progress was followed.
    bool requireProgress = true;
    bool sqliteFullSync = true;  // SQLite: each commit reaches the disk before it is answered
    // Connections: the first request's first byte must come this soon; a /24 (IPv6: /48) may hold
    // this many; the bodies being read may hold this many bytes in all.
    int firstByteTimeoutMs = 5'000;
    int maxConnectionsPerPrefix = 1'024;
    std::size_t bodyBudget = 64u << 20;
    // The client address of a request from this peer (a TLS terminator in front) is the one its
    // X-Forwarded-For or Forwarded header names.
    std::string trustedProxy;
    // The wall clock, Unix seconds (a recording's seed is checked against it); tests replaying
    // games recorded on a clock of their own set it.
    std::function<std::int64_t()> clock;
};

// An address fit for --public-url: http:// or https://, a host, an optional port and path, and
// nothing that could end a line or start a query or fragment of its own.
bool isPublicUrl(const std::string& url);

// The largest body an upload may send: the usual cap and a recording in Base64.
std::size_t maxUploadBody(const ServerConfig& config);

struct ParseResult {
    std::optional<ServerConfig> config;  // empty: exit with `exitCode`
    int exitCode = 0;
    std::string message;  // help text or error
};

ParseResult parseCommandLine(const std::vector<std::string>& args);
std::string helpText();

// Fills appId/apiKey not given on the command line from "<dataDir>/server.json", creating the
// file (mode 0600) with a new key when it does not exist. The first app id is the address served
// on: `boundPort` is the port actually bound (for --port 0). Returns the file's path.
std::string loadOrCreateKeys(ServerConfig& config, std::uint16_t boundPort = 0);
std::string serverAddress(const std::string& bind, std::uint16_t port);  // "host:port", "[v6]:port"

std::string newApiKey();  // a random UUID (version 4) in canonical form

// The game binary that replays recordings when no --verifier is given, for a server in folder
// `serverDir`: beside it, in ../games (installed: /usr/bin and /usr/games) or one folder up (the
// build tree: build/server/ and build/). Empty when there is none.
std::string findVerifier(const std::string& serverDir);

}  // namespace quillow::server
