// The score server's verified upload throughput: best-score updates that carry their game's
// recording, each replayed by the game binary before it is stored, sent over loopback HTTP by
// several clients at once. Baseline, in the same run: the same updates without a recording.
// Also reports the game binary's CPU per verification (its verifier processes' whole CPU, start to
// exit, over the uploads).
//
//   bench_server_verified_uploads [--benchmark_...] (QUILLOW_GAME=path/to/quillow, default the
//   build's own, beside bench/)
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "app/context.h"
#include "app/recording.h"
#include "app/scene_flow.h"
#include "app/startup.h"
#include "bench/headless_game.h"
#include "game/autoplay.h"
#include "server/config.h"
#include "server/http_server.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
constexpr std::int64_t kGamesClock = 1'700'000'000;

constexpr int kGames = 40;     // distinct recorded games
constexpr int kUploads = 200;  // uploads per run, the games in turn
constexpr int kClients = 8;
constexpr const char* kKey = "0f8e6a52-3c1d-4b7e-9a21-5d4c3b2a1f00";

std::string base64(const std::string& bytes) {
    // The length libsodium gives includes a terminating zero, which is dropped below: 3 bytes need
    // 5 here and leave 4 characters.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
}

// One request on a fresh loopback connection; the answer's body.
std::string request(std::uint16_t port, const std::string& method, const std::string& target, const std::string& body) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connection gives an empty body. The callers parse without exceptions, so it becomes
    // a discarded value and not a crash.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return "";
    }
    // Connection: close makes the server end the stream after its answer, which is how the reading
    // loop below knows that it has everything.
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                       "X-Halvern-APP-ID: bench\r\nX-Halvern-API-KEY: " + kKey +
                       "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\n\r\n" + body;
    for (std::size_t sent = 0; sent < text.size();) {
        // A send may take only part of the text, and a recording can be large, hence the loop.
        // MSG_NOSIGNAL turns a connection closed by the server into an error return, where SIGPIPE
        // would end the whole benchmark.
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    const auto start = answer.find("\r\n\r\n");
    return start == std::string::npos ? "" : answer.substr(start + 4);
}

// The system adds a child's time here once it has ended and been waited for. Verifiers still
// running count for nothing, so the caller must shut the server down before its second reading.
double childCpuMs() {
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

// latencyMs is sorted by the time uploads returns it, as percentile requires, so its order no
// longer tells which upload took how long. The verified uploads are among the answered ones.
struct Run {
    double seconds = 0;
    std::vector<double> latencyMs;
    int answered = 0, verified = 0;
};

// `kUploads` updates from `kClients` threads; `withRecording` sends each game's recording along.
Run uploads(std::uint16_t port, const std::vector<std::string>& ids, const std::vector<std::string>& tokens,
            const std::vector<quillow::Recording>& games, const std::vector<std::string>& encoded, bool withRecording) {
    Run run;
    // Sized before the threads start: each upload writes to its own slot, so no lock is needed and
    // the vector never moves under a client.
    run.latencyMs.resize(kUploads);
    std::atomic<int> next{0}, answered{0}, verified{0};
    const auto started = Clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&] {
            // The shared counter hands out each index once, so a faster client simply takes more
            // uploads. With all 40 games recorded, upload 43 sends game 3 again.
            for (int i; (i = next++) < kUploads;) {
                const std::size_t g = static_cast<std::size_t>(i) % games.size();
                json body = {{"score", games[g].score}, {"writeToken", tokens[g]}};
                if (withRecording) body["recording"] = encoded[g];
                const auto sent = Clock::now();
                const json answer =
                    json::parse(request(port, "PUT", "/1/objects/Score/" + ids[g], body.dump()), nullptr, false);
                run.latencyMs[static_cast<std::size_t>(i)] =
                    std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
                // A refused or failed upload is left out of both counts, but its latency stays in
                // the list and its time in the run. The answered and verified counters show
                // whether the rates can be believed.
                if (answer.is_object() && answer.contains("result")) {
                    ++answered;
                    verified += answer["result"].value("verification", "") == "verified";
                }
            }
        });
    for (auto& t : clients) t.join();
    run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    run.answered = answered;
    run.verified = verified;
    std::sort(run.latencyMs.begin(), run.latencyMs.end());
    return run;
}

// Expects ascending values. With 200 of them, 0.5 picks element 100 and 0.99 element 198; the min
// keeps p = 1 on the last one.
double percentile(const std::vector<double>& sorted, double p) {
    return sorted.empty()
               ? 0
               : sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * static_cast<double>(sorted.size())))];
}

void BM_VerifiedUploads(benchmark::State& state) {
    engine::setLogEnabled(false);
    if (sodium_init() < 0) return state.SkipWithError("libsodium failed to start");
    const char* given = std::getenv("QUILLOW_GAME");
    // Two levels up from the running program: build/bench/bench_x leads to build/quillow.
    const std::string game =
        given ? given : (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "quillow").string();
    if (::access(game.c_str(), X_OK) != 0) return state.SkipWithError("no game binary (set QUILLOW_GAME)");

    const fs::path dir = fs::temp_directory_path() / "quillow-bench-verified-uploads";
    std::vector<quillow::Recording> games;
    std::vector<std::string> encoded;
    double bytes = 0;
    for (int i = 0; i < kGames; ++i) {
        // Each game starts from an empty folder, so nothing saved by one game reaches the next.
        // The recordings are kept in memory and survive this.
        fs::remove_all(dir);
        // Clocks 7 seconds apart give the games different seeds. The last of the 40 starts at
        // kGamesClock + 273, just before the server's fixed clock at + 280.
        auto r = bench::playAndRecord(dir / "game", kGamesClock + i * 7);
        // A game that did not end is dropped from both lists, so games[g] and encoded[g] always
        // belong together and there may be fewer than kGames.
        if (r.lengthFrames == 0) continue;
        const std::string file = quillow::encodeRecording(r);
        bytes += static_cast<double>(file.size());
        encoded.push_back(base64(file));
        games.push_back(std::move(r));
    }
    if (games.empty()) return state.SkipWithError("no bot game ended");

    quillow::server::ServerConfig config;
    // Port 0 lets the system choose a free one; the requests ask server->port() for it after
    // start().
    config.port = 0;
    config.dataDir = (dir / "server").string();
    config.appId = "bench";
    config.apiKey = kKey;
    config.quiet = true;
    config.verifierBinary = game;
    config.verifyWorkers = static_cast<int>(state.range(0));
    config.verifyQueue = kUploads;
    // The games were seeded on a clock of their own: the server checks their seeds against it.
    config.clock = [] { return kGamesClock + kGames * 7; };
    // The uploads are measured alone: their games are not sent to a player's progress first.
    config.requireProgress = false;
    Run plain, checked;
    double cpuPerVerification = 0;
    for (auto _ : state) {
        auto server = std::make_unique<quillow::server::HttpServer>(config);
        server->start();
        std::vector<std::string> ids, tokens;
        for (std::size_t g = 0; g < games.size(); ++g) {
            // One record per game, starting at score 0. Index g ties together the record's id, its
            // write token, the game and its encoded recording.
            const json made = json::parse(
                request(
                    server->port(), "POST", "/1/objects/Score",
                    json{{"username", "bench" + std::to_string(100 + g)}, {"score", 0}, {"platform", "Win"}}.dump()),
                nullptr, false);
            // An answer that is no JSON object still adds an entry, or every later id would slip
            // to the wrong game.
            ids.push_back(made.is_object() ? made["result"].value("objectId", "") : "");
            tokens.push_back(made.is_object() ? made["result"].value("writeToken", "") : "");
        }
        // The baseline runs before the first CPU reading, so none of its cost is charged to
        // verification.
        plain = uploads(server->port(), ids, tokens, games, encoded, false);
        const double cpuBefore = childCpuMs();
        checked = uploads(server->port(), ids, tokens, games, encoded, true);
        server->stop();
        server.reset();  // the verifier processes end with it, and their CPU is counted
        // Divided by the answered uploads, and by at least 1, so a run where none was answered
        // does not divide by zero. The CPU includes the verifiers' start-up, spread over the run.
        cpuPerVerification = (childCpuMs() - cpuBefore) / std::max(1, checked.answered);
    }
    fs::remove_all(dir);
    state.counters["recording_bytes_mean"] = bytes / static_cast<double>(games.size());
    state.counters["verified"] = checked.verified;
    state.counters["answered"] = checked.answered;
    state.counters["verified_uploads_per_s"] = kUploads / checked.seconds;
    state.counters["verified_p50_ms"] = percentile(checked.latencyMs, 0.5);
    state.counters["verified_p99_ms"] = percentile(checked.latencyMs, 0.99);
    state.counters["verifier_cpu_ms_per_upload"] = cpuPerVerification;
    state.counters["baseline_uploads_per_s"] = kUploads / plain.seconds;
    state.counters["baseline_p99_ms"] = percentile(plain.latencyMs, 0.99);
    // Both runs send the same number of uploads, so the ratio of times is the ratio of rates: 1 s
    // plain and 4 s checked give 0.25, a quarter of the baseline's throughput.
    state.counters["verified_over_baseline"] = plain.seconds / checked.seconds;
}
// The argument: verifications at once (the server's --verify-workers).
BENCHMARK(BM_VerifiedUploads)->Arg(2)->Arg(8)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
