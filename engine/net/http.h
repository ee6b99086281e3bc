#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace engine {

class Trace;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    double timeoutSeconds = 30;  // in all, connect included
    // A longer answer is refused (reported with tooLarge) rather than held in memory and parsed.
    size_t maxResponseBytes = 1024 * 1024;
    // Upload progress (bytes sent, total); optional.
    std::function<void(double sent, double total)> onProgress;
};

struct HttpResponse {
    bool isError = false;  // network failure (no HTTP status)
    bool timedOut = false;
    bool tooLarge = false;  // the answer ran past the request's maxResponseBytes
    bool cutOff = false;    // an answer began but the connection ended before all of it came
    std::string errorText;  // for network failures
    long status = 0;
    std::string body;
    std::map<std::string, std::string> headers;  // lower-case names
};

// What of a request could change its meaning on the wire: a control byte or blank in its URL, a line
// break or NUL in a header, a header name that is not one. Empty when it is sound.
std::string unsafeRequestPart(const HttpRequest& req);

// HTTP client on libcurl's multi interface, polled once a frame on the game thread.
// Nothing blocks: request() queues, poll() moves transfers on and runs finished callbacks.
class HttpClient {
public:
    explicit HttpClient(Trace* trace = nullptr);
    ~HttpClient();
    using Callback = std::function<void(const HttpResponse&)>;
    // Returns a handle. A request that could change its meaning on the wire (see unsafeRequestPart)
    // is never sent: it fails on the next poll, as refuse() does.
    uint64_t request(HttpRequest req, Callback cb);
    // A request the caller will not send (it was built from something unusable): the callback gets
    // a network failure with `why` on the next poll, never from inside this call.
    uint64_t refuse(std::string why, Callback cb);
    void cancel(uint64_t handle);  // callback never runs
    void poll();
    size_t pending() const;
    // Runs poll() until nothing is pending or maxMs passed (tests, shutdown).
    void drain(double maxMs);
    // Moves transfers on, without running any callback, until every one has finished (answered,
    // failed or timed out by its own time-out) or maxMs passed; the next poll() delivers them.
    void settle(double maxMs);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace engine
