#pragma once
// A loopback HTTP peer for the client's tests: answers each request as the test's script says
// (status, body, delay, or never) and records the bytes it received.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillow::testing {

struct PeerReply {
    int status = 200;
    std::string body = "{\"result\":{}}";
    int delayMs = 0;
    bool never = false;        // hold the connection open until the peer stops
    size_t afterRequests = 0;  // answer only once this many requests have arrived
    long contentLength = -1;   // announce this length instead of the body's (a cut-off answer)
    std::vector<std::pair<std::string, std::string>> headers;
};

struct ReceivedRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::string path;
    std::string query;                           // after "?", raw
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};

class ScriptedPeer {
public:
    using Script = std::function<PeerReply(const ReceivedRequest&)>;
    explicit ScriptedPeer(Script script);
    ~ScriptedPeer();

    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    std::vector<ReceivedRequest> received() const;

    // A loopback port that nothing listens on (connections to it are refused).
    static int closedPort();

private:
    void acceptLoop();
    void serve(int fd);
    bool waitUntil(const std::function<bool()>& done, int timeoutMs);

    Script script_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ReceivedRequest> received_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace quillow::testing
