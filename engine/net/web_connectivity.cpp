// The browser build's connectivity probe: a page cannot open sockets, so the probe asks the server
// for its front page with fetch (any answer at all means online). Checks asked while a probe runs
// share its answer, and answers reach the game from poll(), as on the desktop.
#include <emscripten.h>

#include <cstdlib>

#include "engine/net/connectivity.h"

// clang-format off
EM_JS(void, quillow_probe_start, (const char* host, int port, double timeoutMs), {
    var P = Module.quillowProbe || (Module.quillowProbe = {answers: []});
    var h = UTF8ToString(host);
    var target = h + (port === 80 ? "" : ":" + port);
    // The page's own server by path; another one without reading its answer (no CORS needed).
    var same = target === location.host || (h === location.hostname && String(port) === (location.port || "80"));
    var url = same ? "/" : "http://" + (h.indexOf(":") >= 0 ? "[" + h + "]" : h) + ":" + port + "/";
    var control = new AbortController();
    var timer = setTimeout(function() { control.abort(); }, timeoutMs);
    fetch(url, {method: "HEAD", cache: "no-store", mode: same ? "same-origin" : "no-cors", signal: control.signal})
        .then(function() { P.answers.push(1); }, function() { P.answers.push(0); })
        .finally(function() { clearTimeout(timer); });
});

// The next probe's answer: 1 online, 0 offline, -1 none yet.
EM_JS(int, quillow_probe_take, (), {
    var P = Module.quillowProbe;
    return P && P.answers.length ? P.answers.shift() : -1;
});
// clang-format on

namespace engine {

namespace {
std::pair<std::string, int> splitAddress(const std::string& address, int defaultPort) {
    if (!address.empty() && address.front() == '[') {
        const auto close = address.find(']');
        if (close == std::string::npos) return {address, defaultPort};
        const std::string host = address.substr(1, close - 1);
        if (close + 1 < address.size() && address[close + 1] == ':')
            return {host, std::atoi(address.c_str() + close + 2)};
        return {host, defaultPort};
    }
    const auto colon = address.rfind(':');
    if (colon == std::string::npos || address.find(':') != colon) return {address, defaultPort};
    return {address.substr(0, colon), std::atoi(address.c_str() + colon + 1)};
}
}  // namespace

SocketConnectivity::SocketConnectivity(const std::string& address, int defaultPort, double timeoutSeconds)
    : timeoutSeconds_(timeoutSeconds) {
    auto [host, port] = splitAddress(address, defaultPort);
    host_ = host;
    port_ = port > 0 && port < 65536 ? port : defaultPort;
}

SocketConnectivity::~SocketConnectivity() = default;

void SocketConnectivity::check(Callback onResult) {
    const bool idle = waiting_.empty();
    waiting_.push_back(std::move(onResult));
    if (idle) quillow_probe_start(host_.c_str(), port_, timeoutSeconds_ * 1000);
}

void SocketConnectivity::poll() {
    const int answer = quillow_probe_take();
    if (answer < 0) return;
    std::vector<Callback> ready;
    ready.swap(waiting_);
    for (auto& fn : ready) {
        if (fn) fn(answer == 1);
    }
}

size_t SocketConnectivity::pending() const { return waiting_.size(); }

void SocketConnectivity::settle(double) {}  // answers come with the frames

void FixedConnectivity::poll() {
    std::vector<Callback> ready;
    ready.swap(waiting_);
    for (auto& fn : ready) {
        if (fn) fn(online);
    }
}

}  // namespace engine
