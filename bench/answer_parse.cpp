// What the game thread pays for the frame that delivers a backend answer: the HttpClient poll that
// reads the last bytes, and the backend client's decoding and callback, for the largest answer it
// accepts (Halvern::maxAnswerBytes) beside an answer of the protocol's usual size. The answers come
// from a loopback server in this process, so only the client's side is in the figure.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "engine/net/http.h"
#include "engine/platform/platform.h"
#include "online/mod_halvern.h"

namespace {

// Answers every request on loopback with the same body, one connection at a time.
class FixedAnswerServer {
public:
    explicit FixedAnswerServer(std::string body) : body_(std::move(body)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~FixedAnswerServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    int port() const { return port_; }

private:
    void serve() {
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body_.size()) +
            "\r\nConnection: close\r\n\r\n";
        while (!stop_) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) break;
            // The request: headers, then the body its Content-Length announces.
            std::string in;
            char buf[4096];
            size_t need = std::string::npos;
            while (true) {
                const ssize_t n = ::read(c, buf, sizeof buf);
                if (n <= 0) break;
                in.append(buf, static_cast<size_t>(n));
                const size_t end = in.find("\r\n\r\n");
                if (end == std::string::npos) continue;
                if (need == std::string::npos) {
                    const size_t at = in.find("Content-Length: ");
                    need = end + 4 + (at < end ? std::stoul(in.substr(at + 16)) : 0);
                }
                if (in.size() >= need) break;
            }
            const std::string out = head + body_;
            for (size_t sent = 0; sent < out.size();) {
                const ssize_t n = ::write(c, out.data() + sent, out.size() - sent);
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
            ::close(c);
        }
    }
    std::string body_;
    int fd_ = -1, port_ = 0;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

// Answer bodies of `bytes` in the shapes that cost the parser most and least per byte.
std::string answerBody(int shape, size_t bytes) {
    std::string b = R"({"result":)";
    const std::string end = "}";
    switch (shape) {
        case 0:  // the protocol's own size: a count
            return R"({"result":{"count":1234}})";
        case 1:  // many small numbers
            b += "[";
            for (int i = 0; b.size() + 12 < bytes; ++i) b += std::to_string(i % 10) + ",";
            b += "0]";
            break;
        case 2:  // many short keys of an object
            b += "{";
            for (int i = 0; b.size() + 24 < bytes; ++i) b += "\"k" + std::to_string(i) + "\":1,";
            b += "\"end\":1}";
            break;
        default:  // one long string
            b += '"';
            b.append(bytes - b.size() - 3, 'x');
            b += '"';
            break;
    }
    return b + end;
}

const char* shapeName(int shape) {
    static const char* names[] = {"count answer (25 B)", "numbers", "object keys", "one string"};
    return names[shape];
}

void BM_FrameDeliveringAnAnswer(benchmark::State& state) {
    const int shape = static_cast<int>(state.range(0));
    engine::HttpClient http;
    engine::PlatformInfo platform;
    quillow::Halvern halvern(http, platform);
    const std::string body = answerBody(shape, halvern.maxAnswerBytes - 64);
    FixedAnswerServer server(body);
    halvern.init({"127.0.0.1:" + std::to_string(server.port()), "bench-key", false});
    int failures = 0;
    for (auto _ : state) {
        bool answered = false;
        halvern.sendRequest(halvern.getEndpoint("classes/Score"), nlohmann::json::object(), quillow::Halvern::NIL,
                            quillow::Halvern::GET, [&](const quillow::HalvernResponse& r) {
                                answered = true;
                                failures += r.error ? 1 : 0;
                            });
        // Frames that only wait are not counted: the time is the frame that delivers.
        double delivering = 0;
        while (!answered) {
            const auto t0 = std::chrono::steady_clock::now();
            http.poll();
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (answered)
                delivering = s;
            else
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        state.SetIterationTime(delivering);
    }
    state.SetLabel(shapeName(shape));
    state.counters["body_bytes"] = static_cast<double>(body.size());
    state.counters["failures"] = failures;
}
BENCHMARK(BM_FrameDeliveringAnAnswer)->DenseRange(0, 3)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
