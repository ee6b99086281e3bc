// The browser build's HTTP client: the browser's fetch behind the same interface as libcurl's on
// the desktop. Requests start at once; their answers wait in the page until poll() takes them on
// the game thread, so callbacks run at the same point of the frame as on the desktop.
#include <emscripten.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "engine/core/log.h"
#include "engine/core/trace.h"
#include "engine/net/http.h"

// clang-format off
EM_JS(void, quillow_fetch_start, (int id, const char* method, const char* url, const char* headers, const char* body,
                                  int bodyLength, double timeoutMs, double maxBytes), {
    var F = Module.quillowFetch || (Module.quillowFetch = {done: [], abort: {}});
    var m = UTF8ToString(method);
    var u = UTF8ToString(url);
    // The page's own server is asked by path: the same origin, whatever scheme the page came by.
    try {
        var parsed = new URL(u, location.href);
        if (parsed.host === location.host) u = parsed.pathname + parsed.search;
    } catch (e) {}
    var init = {method: m, headers: JSON.parse(UTF8ToString(headers)), redirect: "manual", cache: "no-store"};
    if (m !== "GET" && m !== "HEAD") init.body = HEAPU8.slice(body, body + bodyLength);
    var control = new AbortController();
    init.signal = control.signal;
    var state = {timedOut: false, tooLarge: false, cancelled: false};
    var timer = timeoutMs > 0 ? setTimeout(function() { state.timedOut = true; control.abort(); }, timeoutMs) : 0;
    F.abort[id] = function() { state.cancelled = true; control.abort(); };
    function done(answer) {
        // A timer of 0 means no time-out was set, and clearing it does nothing.
        clearTimeout(timer);
        delete F.abort[id];
        // Aborting makes the fetch fail, which leads here as well; returning early keeps a
        // cancelled request out of the queue.
        if (state.cancelled) return;
        answer.id = id;
        F.done.push(answer);
    }
    fetch(u, init).then(function(r) {
        // The browser hands over lower-case names with repeated headers already joined, the form
        // HttpResponse.headers promises.
        var h = {};
        r.headers.forEach(function(v, k) { h[k] = v; });
        // A missing content-length counts as 0 and passes, so the byte count is checked again once
        // the body is in. A declared length over the limit aborts at once, and the failed body
        // read below reports it.
        var length = Number(r.headers.get("content-length") || 0);
        if (length > maxBytes) { state.tooLarge = true; control.abort(); }
        return r.arrayBuffer().then(function(b) {
            if (b.byteLength > maxBytes) return done({status: r.status, headers: h, error: "Response too large", tooLarge: true});
            done({status: r.status, headers: h, body: new Uint8Array(b)});
        }, function(e) {
            // The headers had arrived, so status and headers are kept. An abort for size or time
            // also ends here, so the flags are tested first and cutOff is left for a break that
            // neither caused.
            done({status: r.status, headers: h, error: state.tooLarge ? "Response too large" : state.timedOut ?
                  "Timeout was reached" : "The answer was cut off", tooLarge: state.tooLarge,
                  timedOut: state.timedOut, cutOff: !state.tooLarge && !state.timedOut});
        });
    }, function(e) {
        done({status: 0, error: state.timedOut ? "Timeout was reached" : "Could not connect to the server (" +
              (e && e.message ? e.message : e) + ")", timedOut: state.timedOut});
    });
});

// Does nothing for a request that has already finished, since done() removed its abort entry. An
// answer already queued stays there until poll() takes it and finds no transfer for it.
EM_JS(void, quillow_fetch_cancel, (int id), {
    var F = Module.quillowFetch;
    if (F && F.abort[id]) F.abort[id]();
});

// The next finished request: its id, with its answer's description (JSON) and body in memory the
// caller frees; 0 when none has finished.
EM_JS(int, quillow_fetch_take, (char** meta, char** body, int* bodyLength), {
    var F = Module.quillowFetch;
    if (!F || F.done.length === 0) return 0;
    var a = F.done.shift();
    var bytes = a.body || new Uint8Array(0);
    delete a.body;
    var text = JSON.stringify(a);
    var size = lengthBytesUTF8(text) + 1;
    var m = _malloc(size);
    stringToUTF8(text, m, size);
    var b = _malloc(bytes.length + 1);
    HEAPU8.set(bytes, b);
    HEAP32[meta >> 2] = m;
    HEAP32[body >> 2] = b;
    HEAP32[bodyLength >> 2] = bytes.length;
    return a.id;
});
// clang-format on

namespace engine {

// Both maps draw their handles from one counter, so a handle is in at most one of them. An entry
// stays until its answer is delivered or it is cancelled.
struct HttpClient::Impl {
    struct Transfer {
        HttpRequest req;
        Callback cb;
    };
    Trace* trace = nullptr;
    // Starts at 1 because quillow_fetch_take returns 0 for "nothing finished".
    uint64_t nextHandle = 1;
    std::map<uint64_t, Transfer> transfers;
    std::map<uint64_t, std::pair<Callback, HttpResponse>> refused;  // failed on the next poll
};

HttpClient::HttpClient(Trace* trace) : impl_(std::make_unique<Impl>()) { impl_->trace = trace; }

HttpClient::~HttpClient() {
    for (auto& [handle, t] : impl_->transfers) quillow_fetch_cancel(static_cast<int>(handle));
}

uint64_t HttpClient::request(HttpRequest req, Callback cb) {
    if (const std::string unsafe = unsafeRequestPart(req); !unsafe.empty()) {
        logWarn("http: refused a request with " + unsafe);
        return refuse("Refused a request with " + unsafe, std::move(cb));
    }
    const uint64_t handle = impl_->nextHandle++;
    if (impl_->trace) impl_->trace->emit("http", {{"method", req.method}, {"url", req.url}});
    nlohmann::json headers = nlohmann::json::object();
    // A JSON object holds one value per name, so repeats are joined: "a" then "b" under the same
    // name is sent as "a, b".
    for (const auto& [name, value] : req.headers) {
        auto& slot = headers[name];
        slot = slot.is_string() ? slot.get<std::string>() + ", " + value : value;
    }
    // The script copies the strings and the body before it returns, so these pointers need to last
    // only for this call. It must come before req is moved away below.
    quillow_fetch_start(static_cast<int>(handle), req.method.c_str(), req.url.c_str(), headers.dump().c_str(),
                        req.body.data(), static_cast<int>(req.body.size()), req.timeoutSeconds * 1000,
                        static_cast<double>(req.maxResponseBytes));
    // Storing the transfer after the start is soon enough: fetch's handlers cannot run until this
    // code has returned to the browser.
    impl_->transfers.emplace(handle, Impl::Transfer{std::move(req), std::move(cb)});
    return handle;
}

uint64_t HttpClient::refuse(std::string why, Callback cb) {
    const uint64_t handle = impl_->nextHandle++;
    HttpResponse resp;
    resp.isError = true;
    resp.errorText = std::move(why);
    impl_->refused.emplace(handle, std::make_pair(std::move(cb), std::move(resp)));
    return handle;
}

void HttpClient::cancel(uint64_t handle) {
    if (impl_->refused.erase(handle) > 0) return;
    if (impl_->transfers.erase(handle) > 0) quillow_fetch_cancel(static_cast<int>(handle));
}

void HttpClient::poll() {
    // The map is emptied before any callback runs, so a request refused from inside a callback
    // waits for the next poll instead of changing the map being walked.
    auto refused = std::move(impl_->refused);
    impl_->refused.clear();
    for (auto& [handle, failure] : refused)
        if (failure.first) failure.first(failure.second);
    char* meta = nullptr;
    char* body = nullptr;
    int length = 0;
    while (const int id = quillow_fetch_take(&meta, &body, &length)) {
        // With exceptions off, bad JSON gives a discarded value, tested below once both buffers
        // are freed.
        const nlohmann::json m = nlohmann::json::parse(meta, nullptr, false);
        HttpResponse resp;
        // The explicit length keeps NUL bytes in a binary body.
        resp.body.assign(body, static_cast<size_t>(length));
        std::free(meta);
        std::free(body);
        auto it = impl_->transfers.find(static_cast<uint64_t>(id));
        if (it == impl_->transfers.end() || m.is_discarded()) continue;
        resp.status = m.value("status", 0L);
        if (m.contains("headers") && m["headers"].is_object()) {
            for (const auto& [k, v] : m["headers"].items()) resp.headers[k] = v.is_string() ? v.get<std::string>() : "";
        }
        // Only a failed exchange carries "error"; a 404 with its whole body is an ordinary answer
        // with isError false.
        if (m.contains("error")) {
            resp.isError = true;
            resp.errorText = m.value("error", std::string("network error"));
            resp.timedOut = m.value("timedOut", false);
            resp.tooLarge = m.value("tooLarge", false);
            resp.cutOff = m.value("cutOff", false);
        }
        // Taken out of the map before its callbacks run, so they may cancel this handle or start
        // new requests, and pending() no longer counts it.
        Impl::Transfer t = std::move(it->second);
        impl_->transfers.erase(it);
        // fetch tells nothing of an upload on its way: the whole body counts as sent with the answer.
        if (t.req.onProgress && !resp.isError) {
            const double total = static_cast<double>(t.req.body.size());
            t.req.onProgress(total, total);
        }
        if (t.cb) t.cb(resp);
    }
}

size_t HttpClient::pending() const { return impl_->transfers.size() + impl_->refused.size(); }

// A page cannot wait for the network without holding up the browser: answers come with the frames.
void HttpClient::settle(double) {}

// One pass without waiting, whatever the limit, so requests may still be pending afterwards.
void HttpClient::drain(double) { poll(); }

}  // namespace engine
