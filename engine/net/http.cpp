#include "engine/net/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "engine/core/log.h"
#include "engine/core/shared_library.h"
#include "engine/core/trace.h"

namespace engine {

namespace {

// libcurl is loaded with the first request, so a run that never goes online (a headless game
// without a server) loads neither it nor the TLS, LDAP and Kerberos libraries it brings.
struct Curl {
    // The decltype types come from the curl header alone, so nothing here refers to a libcurl
    // symbol at link time. The pointers stay null until loadCurl() binds them.
    decltype(&curl_global_init) globalInit = nullptr;
    decltype(&curl_multi_init) multiInit = nullptr;
    decltype(&curl_multi_cleanup) multiCleanup = nullptr;
    decltype(&curl_multi_add_handle) multiAdd = nullptr;
    decltype(&curl_multi_remove_handle) multiRemove = nullptr;
    decltype(&curl_multi_perform) multiPerform = nullptr;
    decltype(&curl_multi_poll) multiPoll = nullptr;
    decltype(&curl_multi_info_read) multiInfoRead = nullptr;
    decltype(&curl_easy_init) easyInit = nullptr;
    decltype(&curl_easy_cleanup) easyCleanup = nullptr;
    decltype(&curl_easy_setopt) setopt = nullptr;
    decltype(&curl_easy_getinfo) getinfo = nullptr;
    decltype(&curl_easy_strerror) strerror = nullptr;
    decltype(&curl_slist_append) slistAppend = nullptr;
    decltype(&curl_slist_free_all) slistFreeAll = nullptr;
};

Curl& curlFunctions() {
    static Curl c;
    return c;
}

// Only called once loadCurl() succeeded (every transfer and the multi handle need it).
const Curl& curl() { return curlFunctions(); }

bool loadCurl(std::string& error) {
    static LazyLibrary<Curl> lib(
        "libcurl.so.4", curlFunctions(),
        [](SharedLibrary& l, Curl& c) {
            return l.bindAll(c.globalInit, "curl_global_init", c.multiInit, "curl_multi_init", c.multiCleanup,
                             "curl_multi_cleanup", c.multiAdd, "curl_multi_add_handle", c.multiRemove,
                             "curl_multi_remove_handle", c.multiPerform, "curl_multi_perform", c.multiPoll,
                             "curl_multi_poll", c.multiInfoRead, "curl_multi_info_read", c.easyInit, "curl_easy_init",
                             c.easyCleanup, "curl_easy_cleanup", c.setopt, "curl_easy_setopt", c.getinfo,
                             "curl_easy_getinfo", c.strerror, "curl_easy_strerror", c.slistAppend, "curl_slist_append",
                             c.slistFreeAll, "curl_slist_free_all");
        },
        [](Curl& c, std::string& why) {
            if (c.globalInit(CURL_GLOBAL_DEFAULT) == CURLE_OK) return true;
            why = "libcurl could not start";
            return false;
        });
    return lib.load(error) != nullptr;
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 can be.
std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Text made only of blanks gives an empty string. For " a b\r\n" first is 1 and last is 3, so
// three characters are kept: "a b".
std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// Header names are compared without regard to case, as HTTP requires, so a caller's "expect"
// counts as "Expect".
bool hasHeader(const HttpRequest& req, const std::string& name) {
    return std::any_of(req.headers.begin(), req.headers.end(),
                       [&](const auto& h) { return lowerCase(h.first) == lowerCase(name); });
}

// libcurl holds raw pointers to this object and to its body, so it must not move while a transfer
// runs; that is why it lives behind a unique_ptr. The destructor expects the easy handle to be out
// of the multi handle already, and frees the header list after the easy handle that refers to it.
struct Transfer {
    uint64_t handle = 0;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    HttpRequest req;  // owns the body that libcurl reads from
    HttpResponse resp;
    HttpClient::Callback cb;
    bool tooLarge = false;
    // Progress is noted inside libcurl's callback and reported after curl_multi_perform returns,
    // so that the caller's code never runs inside libcurl (where it could not safely cancel).
    double sent = 0, total = 0;
    bool progressDirty = false;

    ~Transfer() {
        if (easy) curl().easyCleanup(easy);
        if (headerList) curl().slistFreeAll(headerList);
    }
};

// libcurl calls this for each piece of the body. The limit is inclusive: with a maximum of 100 and
// 90 bytes held, a piece of 10 is kept and one of 11 stops the transfer. Returning any count other
// than n makes libcurl fail with a write error, so the flag is what lets finish() tell this case
// apart.
size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t->resp.body.size() + n > t->req.maxResponseBytes) {
        t->tooLarge = true;
        return 0;  // aborts the transfer
    }
    t->resp.body.append(data, n);
    return n;
}

// Gets one header line per call, not zero-terminated, so it is read through a view with its
// length. Lines without a colon, such as the blank one that ends the headers, are accepted and
// ignored; returning less than n would abort the transfer.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    const std::string_view line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        t->resp.headers.clear();  // a new status line (after "100 Continue") starts a new header set
        return n;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    const std::string name = lowerCase(trim(line.substr(0, colon)));
    const std::string value = trim(line.substr(colon + 1));
    // A repeated header is joined to the earlier value: "a" and then "b" become "a, b".
    auto [it, fresh] = t->resp.headers.emplace(name, value);
    if (!fresh) it->second += ", " + value;
    return n;
}

// The download counts are ignored. libcurl calls this often with unchanged numbers, so only a
// change marks the transfer dirty. Returning 0 lets the transfer go on.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    const double sent = static_cast<double>(ulnow), total = static_cast<double>(ultotal);
    if (sent != t->sent || total != t->total) {
        t->sent = sent;
        t->total = total;
        t->progressDirty = true;
    }
    return 0;
}

// Must run once the request is in its final place in the Transfer, because several options store
// pointers into it.
void configure(Transfer& t) {
    CURL* e = t.easy;
    const HttpRequest& req = t.req;
    curl().setopt(e, CURLOPT_URL, req.url.c_str());
    curl().setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its time-outs, which would affect the whole process.
    curl().setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl().setopt(e, CURLOPT_PRIVATE, &t);
    curl().setopt(e, CURLOPT_WRITEFUNCTION, onBody);
    curl().setopt(e, CURLOPT_WRITEDATA, &t);
    curl().setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl().setopt(e, CURLOPT_HEADERDATA, &t);
    // Redirects are not followed: the caller decides what a 3xx answer means.
    curl().setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // The option takes whole milliseconds, so 2.5 seconds becomes 2500. Zero or a negative value
    // leaves libcurl's default, which has no overall limit.
    if (req.timeoutSeconds > 0) curl().setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeoutSeconds * 1000));

    // A GET that carries a body takes the other branch: it is sent like a POST, with the method
    // name replaced.
    const bool bodyless = (req.method == "GET" || req.method == "HEAD") && req.body.empty();
    if (bodyless) {
        curl().setopt(e, CURLOPT_HTTPGET, 1L);
        if (req.method == "HEAD") curl().setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        // libcurl does not copy this data, so req.body must stay unchanged until the transfer
        // ends. The size is given explicitly so that a body may contain zero bytes.
        curl().setopt(e, CURLOPT_POSTFIELDS, req.body.data());
        curl().setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
        if (req.method != "POST") curl().setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }

    for (const auto& [name, value] : req.headers) {
        std::string line = name;
        line += ": ";
        line += value;
        // slistAppend copies the text, so the local line may go; it returns the head of the list,
        // which has to be stored again.
        t.headerList = curl().slistAppend(t.headerList, line.c_str());
    }
    // No "Expect: 100-continue" round trip before larger bodies: our server answers at once.
    if (!hasHeader(req, "Expect")) t.headerList = curl().slistAppend(t.headerList, "Expect:");
    // libcurl keeps only the pointer, so the list is freed in ~Transfer and not here. An entry
    // with nothing after the colon, like "Expect:", removes the header libcurl would add itself.
    curl().setopt(e, CURLOPT_HTTPHEADER, t.headerList);

    if (req.onProgress) {
        // The progress callback is off by default, so requests without a handler skip its cost.
        curl().setopt(e, CURLOPT_NOPROGRESS, 0L);
        curl().setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl().setopt(e, CURLOPT_XFERINFODATA, &t);
    }
}

// Needs the easy handle still alive for getinfo. The status stays 0 if no answer came. A 404 with
// a complete body is CURLE_OK and so not an error here; the caller has to look at the status.
void finish(Transfer& t, CURLcode code) {
    long status = 0;
    curl().getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    t.resp.status = status;
    if (code == CURLE_OK) return;
    t.resp.isError = true;
    t.resp.timedOut = code == CURLE_OPERATION_TIMEDOUT;
    t.resp.tooLarge = t.tooLarge;
    // A status line came, then the connection broke (or closed short of the announced length).
    t.resp.cutOff = !t.tooLarge && !t.resp.timedOut && status > 0;
    t.resp.errorText = t.tooLarge ? "Response too large" : curl().strerror(code);
}

}  // namespace

struct HttpClient::Impl {
    Trace* trace = nullptr;
    CURLM* multi = nullptr;
    // Starts at 1, so 0 is never handed out as the first handle; as numbers only grow, the map
    // runs in request order.
    uint64_t nextHandle = 1;
    std::map<uint64_t, std::unique_ptr<Transfer>> transfers;

    // Loads libcurl and makes the multi handle, with the first request.
    bool start(std::string& error) {
        if (multi) return true;
        if (!loadCurl(error)) return false;
        multi = curl().multiInit();
        // A null multi handle returns false with the error text still empty, so request() leaves
        // out the bracketed reason.
        return multi != nullptr;
    }

    // Has to come before the Transfer is destroyed, since libcurl wants an easy handle detached
    // before its cleanup.
    void remove(Transfer& t) {
        if (t.easy) curl().multiRemove(multi, t.easy);
    }

    // Collects the handles first, because a callback may start or cancel requests and so change
    // the map during a walk over it.
    void deliverProgress() {
        std::vector<uint64_t> dirty;
        for (auto& [handle, t] : transfers) {
            if (t->progressDirty) dirty.push_back(handle);
        }
        for (const uint64_t handle : dirty) {
            auto it = transfers.find(handle);
            if (it == transfers.end()) continue;  // cancelled by an earlier progress callback
            Transfer& t = *it->second;
            t.progressDirty = false;
            auto fn = t.req.onProgress;  // a copy: the callback may cancel its own transfer
            fn(t.sent, t.total);
        }
    }

    // Takes finished transfers out of the map before any callback runs, so pending() no longer
    // counts them. Each message is read fully before remove(), which invalidates it.
    std::vector<std::unique_ptr<Transfer>> collectFinished() {
        std::vector<std::unique_ptr<Transfer>> done;
        int left = 0;
        while (CURLMsg* msg = curl().multiInfoRead(multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            Transfer* raw = nullptr;
            // The pointer configure() stored leads from libcurl's handle back to our Transfer.
            curl().getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&raw));
            const CURLcode code = msg->data.result;  // read before the message is invalidated
            if (!raw) continue;
            auto it = transfers.find(raw->handle);
            if (it == transfers.end()) continue;
            finish(*raw, code);
            remove(*raw);
            done.push_back(std::move(it->second));
            transfers.erase(it);
        }
        return done;
    }
};

HttpClient::HttpClient(Trace* trace) : impl_(std::make_unique<Impl>()) { impl_->trace = trace; }

// Detaches the easy handles, destroys them with their transfers, then closes the multi handle.
// Callbacks of unfinished requests are not run.
HttpClient::~HttpClient() {
    for (auto& [handle, t] : impl_->transfers) impl_->remove(*t);
    impl_->transfers.clear();
    if (impl_->multi) curl().multiCleanup(impl_->multi);
}

uint64_t HttpClient::request(HttpRequest req, Callback cb) {
    // A text from outside (a server's answer) must never become a second header or cut a URL short:
    // such a request is refused here, whoever built it.
    if (const std::string unsafe = unsafeRequestPart(req); !unsafe.empty()) {
        logWarn("http: refused a request with " + unsafe);
        return refuse("Refused a request with " + unsafe, std::move(cb));
    }
    auto t = std::make_unique<Transfer>();
    t->handle = impl_->nextHandle++;
    t->req = std::move(req);
    t->cb = std::move(cb);
    std::string why;
    if (impl_->start(why)) t->easy = curl().easyInit();
    // The URL only: credentials travel in headers and never reach the trace.
    if (impl_->trace) impl_->trace->emit("http", {{"method", t->req.method}, {"url", t->req.url}});
    if (!t->easy) {
        const std::string because = why.empty() ? "" : " (" + why + ")";
        logWarn("http: could not create a transfer for " + t->req.url + because);
        t->resp.isError = true;
        t->resp.errorText = "Could not start the request" + because;
        // Reported on the next poll like any other failure, never from inside request().
        t->easy = nullptr;
    } else {
        configure(*t);
        curl().multiAdd(impl_->multi, t->easy);
    }
    const uint64_t handle = t->handle;
    impl_->transfers.emplace(handle, std::move(t));
    return handle;
}

uint64_t HttpClient::refuse(std::string why, Callback cb) {
    auto t = std::make_unique<Transfer>();
    t->handle = impl_->nextHandle++;
    t->cb = std::move(cb);
    t->resp.isError = true;
    t->resp.errorText = std::move(why);
    const uint64_t handle = t->handle;
    impl_->transfers.emplace(handle, std::move(t));  // without a transfer: failed on the next poll
    return handle;
}

void HttpClient::cancel(uint64_t handle) {
    auto it = impl_->transfers.find(handle);
    if (it == impl_->transfers.end()) return;
    if (it->second->easy) impl_->remove(*it->second);
    impl_->transfers.erase(it);
}

void HttpClient::poll() {
    std::vector<std::unique_ptr<Transfer>> done;
    if (impl_->multi) {
        int running = 0;
        curl().multiPerform(impl_->multi, &running);
        impl_->deliverProgress();
        done = impl_->collectFinished();
    }
    // Transfers that never started fail here, on the same path as network failures.
    for (auto it = impl_->transfers.begin(); it != impl_->transfers.end();) {
        if (it->second->easy) {
            ++it;
            continue;
        }
        done.push_back(std::move(it->second));
        it = impl_->transfers.erase(it);
    }
    // By now both walks over the map are over, so a callback may call request() or cancel(). A
    // request made here waits for the next poll().
    for (auto& t : done) {
        if (t->cb) t->cb(t->resp);
    }
}

size_t HttpClient::pending() const { return impl_->transfers.size(); }

// Never reads libcurl's finished messages, so they stay queued for collectFinished(). Progress is
// only noted as well.
void HttpClient::settle(double maxMs) {
    if (impl_->transfers.empty() || !impl_->multi) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double, std::milli>(maxMs);
    for (;;) {
        int running = 0;
        curl().multiPerform(impl_->multi, &running);
        // Tested after the work, so even maxMs 0 gives the transfers one turn.
        if (running == 0 || std::chrono::steady_clock::now() >= until) return;
        // Sleeps until a socket is ready, 5 ms at most, which keeps the loop from spinning and
        // bounds each wait past the deadline.
        curl().multiPoll(impl_->multi, nullptr, 0, 5, nullptr);
    }
}

// Callbacks run here, and requests they make count as pending too, so a chain of requests keeps
// the loop going until the deadline.
void HttpClient::drain(double maxMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double, std::milli>(maxMs);
    for (;;) {
        poll();
        // Without libcurl every transfer has failed by now.
        if (pending() == 0 || !impl_->multi || std::chrono::steady_clock::now() >= until) return;
        curl().multiPoll(impl_->multi, nullptr, 0, 5, nullptr);
    }
}

}  // namespace engine
