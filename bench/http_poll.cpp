// Cost of one frame's HttpClient::poll() while requests wait for a server that has not answered
// yet: the frame loop pays this every frame for as long as requests are in flight.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "engine/net/http.h"

namespace {

// A loopback listener that never accepts: the kernel completes the connections and the requests
// sit unanswered.
struct SilentServer {
    int fd = -1;
    int port = 0;
    SilentServer() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd, 1024);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    ~SilentServer() { ::close(fd); }
};

void BM_PollWithRequestsInFlight(benchmark::State& state) {
    SilentServer server;
    engine::HttpClient http;
    for (int64_t i = 0; i < state.range(0); ++i) {
        engine::HttpRequest req;
        req.method = "POST";
        req.url = "http://127.0.0.1:" + std::to_string(server.port) + "/1/code/leaderboard";
        req.headers = {{"Content-Type", "application/json"}};
        req.body = R"({"action":"getObjectCount"})";
        req.timeoutSeconds = 600;
        http.request(req, [](const engine::HttpResponse&) {});
    }
    for (int i = 0; i < 50; ++i) http.poll();  // connections made and requests sent
    for (auto _ : state) http.poll();
    state.counters["in_flight"] = static_cast<double>(http.pending());
}
BENCHMARK(BM_PollWithRequestsInFlight)->Arg(0)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
