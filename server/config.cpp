/*
 * Turns command-line arguments into a ServerConfig, and fills in the app id and API key from
 * server.json in the data folder. One table of options drives both the parser and the help text,
 * so an entry added there appears in both. Parsing starts from the struct's defaults and applies
 * arguments from left to right. Problems come back as an exit code and message, whereas the key
 * file step throws. That step belongs after parsing, because a value given on the command line
 * wins over the stored one, and with port 0 it needs the port actually bound.
 */
#include "server/config.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace quillow::server {
// Checks the characters of the address without resolving or fully parsing it. The --public-url
// option relies on a true result meaning that the text is not empty.
bool isPublicUrl(const std::string& url) {
    const std::size_t scheme = url.rfind("https://", 0) == 0 ? 8 : url.rfind("http://", 0) == 0 ? 7 : 0;
    if (scheme == 0 || url.size() <= scheme || url.size() > 200 || url[scheme] == '/' || url[scheme] == ':')
        return false;
    return std::all_of(url.begin() + static_cast<std::ptrdiff_t>(scheme), url.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '/' || c == '_' || c == '~';
    });
}

namespace {

// Reads the whole text as one decimal number within lo and hi, both included, or throws
// invalid_argument naming the range. T sets the type parsed, so "70000" for a 16-bit port already
// fails as an overflow inside from_chars, before the range is compared.
template <class T>
T parseNumber(const std::string& text, T lo, T hi) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end test refuses trailing text: "80x" parses as 80 but stops one character early. Empty
    // text, a leading space and a leading '+' are errors of from_chars itself.
    if (ec != std::errc() || end != text.data() + text.size() || value < lo || value > hi)
        throw std::invalid_argument("expected a number from " + std::to_string(lo) + " to " + std::to_string(hi));
    return value;
}

// One row of the table. The parser matches `name` exactly, and `apply` stores the value in the
// config or throws a std::exception, whose text becomes the error message after the option's name.
struct Option {
    const char* name;
    const char* argument;  // nullptr: a flag
    const char* help;
    std::function<void(ServerConfig&, const std::string&)> apply;
};

// Built once, on the first call, and shared from then on. The order of rows is the order of the
// help text; names must stay unique, since the parser would take the last match.
const std::vector<Option>& options() {
    static const std::vector<Option> kOptions = {
        {"--port", "N", "TCP port to listen on (default 8080; 0 picks a free one)",
         [](ServerConfig& c, const std::string& v) { c.port = parseNumber<std::uint16_t>(v, 0, 65535); }},
        {"--bind", "ADDRESS", "address to listen on (default 127.0.0.1, loopback only)",
         [](ServerConfig& c, const std::string& v) { c.bind = v; }},
        {"--data-dir", "DIR", "folder for the SQLite database and server.json (default ./quillow-data)",
         [](ServerConfig& c, const std::string& v) { c.dataDir = v; }},
        {"--database", "URL", "PostgreSQL connection string (postgresql://...) to use instead of SQLite",
         [](ServerConfig& c, const std::string& v) { c.databaseUrl = v; }},
        {"--app-id", "ID", "application id clients must send (default: from server.json, first made as ADDRESS:PORT)",
         [](ServerConfig& c, const std::string& v) { c.appId = v; }},
        {"--api-key", "KEY", "API key clients must send (default: from server.json, generated the first time)",
         [](ServerConfig& c, const std::string& v) { c.apiKey = v; }},
        {"--default-country", "CC", "country for loopback, private and unknown addresses (default US)",
         [](ServerConfig& c, const std::string& v) {
             // The size is tested first, so both characters exist when they are read. The casts
             // matter because isupper is undefined for negative char values.
             if (v.size() != 2 || !std::isupper(static_cast<unsigned char>(v[0])) ||
                 !std::isupper(static_cast<unsigned char>(v[1])))
                 throw std::invalid_argument("expected two capital letters");
             c.defaultCountry = v;
         }},
        {"--public-url", "URL",
         "the address players reach this server at (https://...): verified records carry a link to watch them",
         [](ServerConfig& c, const std::string& v) {
             if (!isPublicUrl(v)) throw std::invalid_argument("expected http:// or https:// and a host, nothing else");
             c.publicUrl = v.back() == '/' ? v.substr(0, v.size() - 1) : v;
         }},
        {"--geoip", "FILE", "GeoIP country database for IPv4 (default /usr/share/GeoIP/GeoIP.dat)",
         [](ServerConfig& c, const std::string& v) { c.geoipPath = v; }},
        {"--geoip-v6", "FILE", "GeoIP country database for IPv6 (default /usr/share/GeoIP/GeoIPv6.dat)",
         [](ServerConfig& c, const std::string& v) { c.geoipV6Path = v; }},
        {"--threads", "N", "I/O threads (default 2)",
         [](ServerConfig& c, const std::string& v) { c.threads = parseNumber(v, 1, 256); }},
        {"--workers", "N", "database reader threads and connections (default 4)",
         [](ServerConfig& c, const std::string& v) { c.workers = parseNumber(v, 1, 256); }},
        {"--hash-threads", "N", "password hashing threads (default 2)",
         [](ServerConfig& c, const std::string& v) { c.hashThreads = parseNumber(v, 1, 64); }},
        {"--queue-deadline", "MS", "work not started by then is answered 503 (default 2000)",
         [](ServerConfig& c, const std::string& v) { c.queueDeadlineMs = parseNumber(v, 10, 600'000); }},
        {"--max-body", "BYTES", "largest request body accepted (default 16384)",
         [](ServerConfig& c, const std::string& v) { c.maxBody = parseNumber<std::size_t>(v, 64, 1 << 24); }},
        {"--max-json-depth", "N", "deepest JSON nesting accepted (default 8)",
         [](ServerConfig& c, const std::string& v) { c.maxJsonDepth = parseNumber(v, 2, 64); }},
        {"--max-limit", "N", "most records one query returns (default 1000)",
         [](ServerConfig& c, const std::string& v) { c.maxLimit = parseNumber(v, 1, 100000); }},
        {"--max-score", "N", "highest score accepted (default 1000000000)",
         [](ServerConfig& c, const std::string& v) {
             c.maxScore = parseNumber<std::int64_t>(v, 0, 1'000'000'000'000'000);
         }},
        {"--read-timeout", "MS", "time allowed to receive one request (default 10000)",
         [](ServerConfig& c, const std::string& v) { c.readTimeoutMs = parseNumber(v, 10, 3'600'000); }},
        {"--idle-timeout", "MS", "time a keep-alive connection may wait for its next request (default 60000)",
         [](ServerConfig& c, const std::string& v) { c.idleTimeoutMs = parseNumber(v, 10, 3'600'000); }},
        {"--max-connections", "N", "connections held at once (default 10000)",
         [](ServerConfig& c, const std::string& v) { c.maxConnections = parseNumber(v, 1, 1'000'000); }},
        {"--max-connections-per-address", "N", "connections one client address may hold (default 64; IPv6 by /64)",
         [](ServerConfig& c, const std::string& v) { c.maxConnectionsPerAddress = parseNumber(v, 1, 1'000'000); }},
        {"--rate-limit", "N", "requests per second per client address, 0 = off (default 100)",
         [](ServerConfig& c, const std::string& v) { c.rateLimit = parseNumber(v, 0, 1'000'000); }},
        {"--rate-burst", "N", "requests a client address may send at once (default 300)",
         [](ServerConfig& c, const std::string& v) { c.rateBurst = parseNumber(v, 1, 1'000'000); }},
        {"--rate-limit-loopback", nullptr, "apply the rate limit and connection cap to loopback clients too",
         [](ServerConfig& c, const std::string&) { c.rateLimitLoopback = true; }},
        {"--quiet", nullptr, "log nothing but errors", [](ServerConfig& c, const std::string&) { c.quiet = true; }},
        {"--verifier", "FILE",
         "game binary that replays uploaded recordings, or \"off\" (default: quillow beside this server, in "
         "../games or one folder up)",
         [](ServerConfig& c, const std::string& v) {
             // "off" is stored as an empty path, which alone would look the same as the option not
             // being given; verifierChosen tells the two apart.
             c.verifierBinary = v == "off" ? "" : v;
             c.verifierChosen = true;
         }},
        {"--verifier-user", "NAME",
         "account the verifier processes run as when the server runs as root (default: quillow-verifier if it "
         "exists, else a user id no account has)",
         [](ServerConfig& c, const std::string& v) {
             passwd pw{}, *found = nullptr;
             // The strings that `pw` points to live in this buffer, so it has to outlast the use
             // of `pw`.
             std::vector<char> buffer(16384);
             // getpwnam_r returns 0 for an unknown name as well and then leaves `found` null, so
             // both results are tested.
             if (::getpwnam_r(v.c_str(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found)
                 throw std::runtime_error("no such user: " + v);
             // Compares the user id instead of the name, so another account that shares id 0 is
             // refused too.
             if (pw.pw_uid == 0) throw std::runtime_error(v + " is root: the verifier needs a user of its own");
             c.verifierUser = v;
         }},
        {"--verify-workers", "N", "recordings replayed at once (default 2)",
         [](ServerConfig& c, const std::string& v) { c.verifyWorkers = parseNumber(v, 1, 256); }},
        {"--verify-cpu", "SECONDS", "CPU time one replay may take (default 5)",
         [](ServerConfig& c, const std::string& v) { c.verifyCpuSeconds = parseNumber(v, 1, 3600); }},
        {"--verify-memory", "MB", "address space of one verifier process (default 1024)",
         [](ServerConfig& c, const std::string& v) {
             // Megabytes become bytes by a shift of 20 bits: 1024 gives 1073741824, the default.
             // The type is long long because the top value, 65536 << 20, does not fit in 32 bits.
             c.verifyMemoryBytes = parseNumber<long long>(v, 64, 65536) << 20;
         }},
        {"--verify-timeout", "MS", "wall time one replay may take (default 10000)",
         [](ServerConfig& c, const std::string& v) { c.verifyTimeoutMs = parseNumber(v, 10, 600'000); }},
        {"--verify-queue", "N",
         "recordings waiting for a replay, beyond those replaying (and at most 32 MiB of them); more are answered 503 "
         "(default 1024)",
         [](ServerConfig& c, const std::string& v) { c.verifyQueue = parseNumber(v, 0, 100'000); }},
        {"--verify-per-address", "N",
         "recordings one client address may have waiting or replaying; more are answered 429 (default 4)",
         [](ServerConfig& c, const std::string& v) { c.verifyPerAddress = parseNumber(v, 1, 10'000); }},
        {"--rank-all-records", nullptr,
         "count and list every record in ranks and lists by score, not only the verified ones",
         [](ServerConfig& c, const std::string&) { c.rankAllRecords = true; }},
        {"--progress-optional", nullptr,
         "verify a score by its replay alone, without its player's earlier games (as servers did before)",
         [](ServerConfig& c, const std::string&) { c.requireProgress = false; }},
        {"--sqlite-sync", "full|normal",
         "SQLite: sync each commit before answering (full, the default), or only at checkpoints (normal: the "
         "last commits may be lost on power loss)",
         [](ServerConfig& c, const std::string& v) {
             if (v != "full" && v != "normal") throw std::runtime_error("full or normal");
             c.sqliteFullSync = v == "full";
         }},
        {"--first-byte-timeout", "MS", "time a new connection has to send its first byte (default 5000)",
         [](ServerConfig& c, const std::string& v) { c.firstByteTimeoutMs = parseNumber(v, 10, 3'600'000); }},
        {"--max-connections-per-prefix", "N", "connections one IPv4 /24 or IPv6 /48 may hold (default 1024)",
         [](ServerConfig& c, const std::string& v) { c.maxConnectionsPerPrefix = parseNumber(v, 1, 1'000'000); }},
        {"--body-budget", "BYTES",
         "request bodies being read may hold this much memory in all; past it 503 (default 64 MiB)",
         [](ServerConfig& c, const std::string& v) {
             // From 64 KiB to 1 TiB. The upper bound is shifted as a size_t, since 1 << 40 would
             // overflow an int.
             c.bodyBudget = parseNumber<std::size_t>(v, 1 << 16, std::size_t{1} << 40);
         }},
        {"--trusted-proxy", "ADDRESS",
         "a proxy in front (TLS): its requests' client address is the one X-Forwarded-For or Forwarded names",
         [](ServerConfig& c, const std::string& v) {
             // Sized for IPv6, so the shorter IPv4 form fits too. The bytes serve only to test the
             // syntax; the text itself is stored, and the HTTP server parses it again.
             unsigned char bytes[sizeof(in6_addr)];
             if (::inet_pton(AF_INET, v.c_str(), bytes) != 1 && ::inet_pton(AF_INET6, v.c_str(), bytes) != 1)
                 throw std::runtime_error("not an address: " + v);
             c.trustedProxy = v;
         }},
        {"--max-recording", "BYTES", "largest recording an upload may carry (default 262144)",
         [](ServerConfig& c, const std::string& v) { c.maxRecording = parseNumber<std::size_t>(v, 1024, 1 << 24); }},
        {"--web", "DIR", "serve the browser build in DIR at / (the API stays under /1/)",
         [](ServerConfig& c, const std::string& v) { c.webDir = v; }},
        {"--cities", "FILE",
         "GeoNames city table (cities.json) for nearestCity (default: share/quillow/cities.json beside bin/)",
         [](ServerConfig& c, const std::string& v) { c.citiesPath = v; }},
    };
    return kOptions;
}

}  // namespace

// Prints the table in its own order, then the two options that parseCommandLine handles outside
// the table.
std::string helpText() {
    std::ostringstream out;
    out << "Usage: quillow-server [OPTION]...\n"
           "Serves Quillow's scores and leaderboard over HTTP under /1/.\n"
           "Without options it listens on 127.0.0.1:8080 and keeps its data in ./quillow-data\n"
           "(SQLite, plus server.json holding the app id and API key, generated the first time).\n\n";
    for (auto& o : options()) {
        std::string head = std::string("  ") + o.name + (o.argument ? std::string(" ") + o.argument : "");
        // Descriptions start at column 28: "  --port N" has 10 characters and gets 18 spaces. A
        // head of 28 or more, such as that of --max-connections-per-address, gets a single space.
        out << head << std::string(head.size() < 28 ? 28 - head.size() : 1, ' ') << o.help << "\n";
    }
    out << "  -h, --help                show this text and exit\n";
    out << "  --version                 show the version and exit\n";
    return out.str();
}

// Expects the arguments without the program's name, as the first element is already read as an
// option. The first error ends parsing with exit code 2 and no config. A repeated option
// overwrites the earlier value.
ParseResult parseCommandLine(const std::vector<std::string>& args) {
    ServerConfig config;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Answered on the spot with code 0, so arguments after it are not looked at, but an error
        // before it has already returned.
        if (arg == "--help" || arg == "-h") return {std::nullopt, 0, helpText()};
        if (arg == "--version") return {std::nullopt, 0, std::string("quillow-server ") + QUILLOW_VERSION + "\n"};
        std::string name = arg, value;
        bool inlineValue = false;
        if (auto eq = arg.find('='); eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inlineValue = true;
        }
        const Option* found = nullptr;
        for (auto& o : options())
            if (name == o.name) found = &o;
        if (!found) return {std::nullopt, 2, "unknown option " + arg + " (see --help)"};
        if (found->argument && !inlineValue) {
            if (i + 1 >= args.size()) return {std::nullopt, 2, name + " needs a value"};
            // Advancing i here keeps the loop from reading the value as the next option.
            value = args[++i];
        }
        try {
            // Errors from the table's functions end here, giving messages like "--port: expected a
            // number from 0 to 65535".
            found->apply(config, value);
        } catch (const std::exception& e) {
            return {std::nullopt, 2, name + ": " + e.what()};
        }
    }
    return {config, 0, ""};
}

// Base64 writes 4 characters for each 3 bytes begun, hence the rounding up before the
// multiplication. With the defaults, 262144 bytes become 87382 groups or 349528 characters, and
// with 16384 for the rest the cap is 365912.
std::size_t maxUploadBody(const ServerConfig& config) { return config.maxBody + (config.maxRecording + 2) / 3 * 4; }

std::string newApiKey() {
    unsigned char b[16];
    randombytes_buf(b, sizeof b);
    // Sets the version: the high half of byte 6 becomes 4 and the low half stays random, so 0xab
    // turns into 0x4b.
    b[6] = (b[6] & 0x0f) | 0x40;
    // Sets the variant: the top two bits become 10, so this group starts with 8, 9, a or b. That
    // leaves 122 random bits.
    b[8] = (b[8] & 0x3f) | 0x80;
    // 32 hex digits, 4 hyphens and the terminating zero.
    char out[37];
    std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return out;
}

std::string serverAddress(const std::string& bind, std::uint16_t port) {
    // An IPv6 address is written in brackets, as in a URL.
    std::string out;
    // A colon is what marks an IPv6 address: "::1" with port 8080 gives "[::1]:8080", where the
    // brackets keep the port apart from the address.
    if (bind.find(':') != std::string::npos)
        out.append("[").append(bind).append("]");
    else
        out = bind;
    return out.append(":").append(std::to_string(port));
}

// An existing server.json is read but not rewritten. When the file is first made, an app id from
// the command line is stored in it, but an API key from there is not: the file gets a generated
// key, and the given one applies to this run.
std::string loadOrCreateKeys(ServerConfig& config, std::uint16_t boundPort) {
    namespace fs = std::filesystem;
    const std::uint16_t port = boundPort != 0 ? boundPort : config.port;
    // Permissions are set just for a folder made here; one that already exists keeps its mode.
    if (!fs::exists(config.dataDir)) {
        fs::create_directories(config.dataDir);
        // It holds the key and the password hashes.
        fs::permissions(config.dataDir, fs::perms::owner_all, fs::perm_options::replace);
    }
    fs::path path = fs::path(config.dataDir) / "server.json";
    nlohmann::json stored = nlohmann::json::object();
    if (fs::exists(path)) {
        std::ifstream in(path);
        // With exceptions turned off, broken JSON yields a discarded value, which is not an object
        // and so fails the next test.
        stored = nlohmann::json::parse(in, nullptr, false);
        // is_object comes first because value() throws on anything else. A missing apiKey yields
        // null, which is not a string, so it counts as damage; a missing appId is tolerated and
        // filled in below.
        if (!stored.is_object() || !stored.value("apiKey", nlohmann::json()).is_string())
            throw std::runtime_error(path.string() + " is damaged; fix or remove it to make a new key");
    } else {
        // The game sends its server address as the app id, so the address we serve on is the default.
        stored = {{"appId", config.appId.empty() ? serverAddress(config.bind, port) : config.appId},
                  {"apiKey", newApiKey()}};
        std::string text = stored.dump(2) + "\n";
        // Created 0600 from the start: the key is never readable by other users, not even briefly.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        // The order matters: write and fsync run only if the step before succeeded. A short write
        // counts as failure, since half a file would be reported as damaged at the next start.
        if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fsync(fd) != 0) {
            if (fd >= 0) ::close(fd);
            std::error_code ignored;
            fs::remove(path, ignored);
            throw std::runtime_error("cannot write " + path.string());
        }
        ::close(fd);
    }
    if (config.appId.empty()) config.appId = stored.value("appId", "");
    // Reached with an empty id when the file has none. The address is used for this run and not
    // written back.
    if (config.appId.empty()) config.appId = serverAddress(config.bind, port);
    // The key is known to be a string here, either checked when read or just generated.
    if (config.apiKey.empty()) config.apiKey = stored["apiKey"].get<std::string>();
    return path.string();
}

// Tries the candidates in order and returns the first that is a regular file this process may
// execute.
std::string findVerifier(const std::string& serverDir) {
    // An empty folder would make the candidates relative to the current directory.
    if (serverDir.empty()) return "";
    const std::filesystem::path dir(serverDir);
    for (const auto& candidate : {dir / "quillow", dir / ".." / "games" / "quillow", dir / ".." / "quillow"}) {
        // Given an error code, is_regular_file reports a missing or unreadable path as false
        // instead of throwing, and the search goes on.
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate.lexically_normal().string();
    }
    return "";
}

}  // namespace quillow::server
