#include "server/http_server.h"

// clang-format off
#include <utility>  // Boost 1.74 asio uses std::exchange without including <utility>
// clang-format on
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_map>

#include "server/api.h"
#include "server/geo.h"
#include "server/static_files.h"
#include "server/storage.h"

namespace quillow::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Token bucket per client (see clientKey).
class RateLimiter {
public:
    RateLimiter(double rate, double burst) : rate_(rate), burst_(burst) {}
    bool allow(const std::string& client) {
        if (rate_ <= 0) return true;
        auto t = Clock::now();
        std::lock_guard lock(mutex_);
        if (buckets_.size() > 100'000) prune(t);
        auto [it, fresh] = buckets_.try_emplace(client, Bucket{burst_, t});
        Bucket& b = it->second;
        if (!fresh) {
            b.tokens = std::min(burst_, b.tokens + rate_ * std::chrono::duration<double>(t - b.last).count());
            b.last = t;
        }
        if (b.tokens < 1) return false;
        b.tokens -= 1;
        return true;
    }

private:
    struct Bucket {
        double tokens;
        Clock::time_point last;
    };
    // Buckets that have refilled completely hold nothing worth remembering.
    void prune(Clock::time_point t) {
        for (auto it = buckets_.begin(); it != buckets_.end();) {
            double tokens = it->second.tokens + rate_ * std::chrono::duration<double>(t - it->second.last).count();
            // Dropping a full bucket changes nothing for its client, who would get a full one on
            // return. At 100 per second, an empty bucket of 300 can go after 3 quiet seconds.
            it = tokens >= burst_ ? buckets_.erase(it) : std::next(it);
        }
    }
    double rate_, burst_;
    std::mutex mutex_;
    std::unordered_map<std::string, Bucket> buckets_;
};

// The one key of every per-address limit: an IPv6 client usually owns a whole /64, so that is what
// counts.
std::string keyOf(const asio::ip::address& address) {
    if (!address.is_v6()) return address.to_string();
    auto bytes = address.to_v6().to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return asio::ip::address_v6(bytes).to_string() + "/64";
}

// A wider net than the address: a /24 of IPv4, a /48 of IPv6 (what one site or provider usually
// holds), for the cap on connections from addresses that belong together.
std::string prefixOf(const asio::ip::address& address) {
    if (address.is_v4()) {
        auto bytes = address.to_v4().to_bytes();
        bytes[3] = 0;
        return asio::ip::address_v4(bytes).to_string() + "/24";
    }
    auto bytes = address.to_v6().to_bytes();
    std::fill(bytes.begin() + 6, bytes.end(), 0);
    return asio::ip::address_v6(bytes).to_string() + "/48";
}

// A socket listening on IPv6 can report IPv4 clients as mapped IPv6 addresses. Left that way, they
// would all fall into a single /64 in clientKey(), and mapped loopback would not pass
// is_loopback().
asio::ip::address unmapped(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address;
}

// Each successful enter() must be matched by exactly one leave() with the same key. Session's
// destructor does this, or admit() when it turns the connection away after all.
class ConnectionCounts {
public:
    // A refusal leaves the count as it was, so the caller must not call leave() for it.
    bool enter(const std::string& key, int cap) {
        std::lock_guard lock(mutex_);
        int& n = counts_[key];
        if (n >= cap) return false;
        ++n;
        return true;
    }
    void leave(const std::string& key) {
        std::lock_guard lock(mutex_);
        auto it = counts_.find(key);
        // Entries go when their count reaches zero, which keeps the map no larger than the set of
        // clients now connected.
        if (it != counts_.end() && --it->second <= 0) counts_.erase(it);
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::string, int> counts_;
};

// Memory for request bodies: each connection reading one holds what it may grow to, and all of
// them together no more than the budget (thousands of connections each sending a large body
// slowly would otherwise hold gigabytes).
class BodyBudget {
public:
    explicit BodyBudget(std::size_t total) : left_(total) {}
    bool take(std::size_t n) {
        std::lock_guard lock(mutex_);
        if (n > left_) return false;
        left_ -= n;
        return true;
    }
    void give(std::size_t n) {
        std::lock_guard lock(mutex_);
        left_ += n;
    }

private:
    std::mutex mutex_;
    std::size_t left_;
};

// Connections waiting for a request, oldest first: when every slot is taken, the oldest of them
// makes room for a new client.
class IdleConnections {
public:
    std::uint64_t add(std::function<void()> close) {
        std::lock_guard lock(mutex_);
        order_.emplace(++next_, std::move(close));
        return next_;
    }
    void remove(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        order_.erase(id);
    }
    bool closeOldest() {
        std::function<void()> close;
        {
            std::lock_guard lock(mutex_);
            if (order_.empty()) return false;
            close = std::move(order_.begin()->second);
            order_.erase(order_.begin());
        }
        close();
        return true;
    }

private:
    std::mutex mutex_;
    std::uint64_t next_ = 0;
    std::map<std::uint64_t, std::function<void()>> order_;
};

// The client a trusted proxy speaks for: the last address of X-Forwarded-For (the one the proxy
// appended; earlier ones are the client's own word), or else the last `for=` of Forwarded.
std::optional<asio::ip::address> forwardedClient(std::string_view forwardedFor, std::string_view forwarded) {
    auto trim = [](std::string_view v) {
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t' || v.front() == '"')) v.remove_prefix(1);
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '"')) v.remove_suffix(1);
        return v;
    };
    std::string_view text;
    if (!forwardedFor.empty()) {
        auto comma = forwardedFor.rfind(',');
        text = trim(comma == std::string_view::npos ? forwardedFor : forwardedFor.substr(comma + 1));
    } else if (!forwarded.empty()) {
        auto comma = forwarded.rfind(',');
        std::string_view last = comma == std::string_view::npos ? forwarded : forwarded.substr(comma + 1);
        for (;;) {
            auto semi = last.find(';');
            std::string_view pair = trim(last.substr(0, semi));
            if (pair.size() > 4 && beast::iequals(pair.substr(0, 4), "for=")) {
                text = trim(pair.substr(4));
                break;
            }
            if (semi == std::string_view::npos) break;
            last.remove_prefix(semi + 1);
        }
    }
    // "[2001:db8::1]:4711" or "192.0.2.60:4711" (some proxies write X-Forwarded-For so too)
    if (!text.empty() && text.front() == '[') {
        auto close = text.find(']');
        text = close == std::string_view::npos ? std::string_view{} : text.substr(1, close - 1);
    } else if (text.find(':') != text.rfind(':')) {
        // an IPv6 address without brackets: as it is
    } else if (auto colon = text.find(':'); colon != std::string_view::npos) {
        text = text.substr(0, colon);
    }
    if (text.empty()) return std::nullopt;
    beast::error_code ec;
    auto address = asio::ip::make_address(std::string(text), ec);
    if (ec) return std::nullopt;
    return unmapped(address);
}

// Who a request from the trusted proxy is for. No header: the proxy's own request. A header that
// names no address this server can read ("unknown", an obfuscated name, a typo) stands for a
// client like any other: all such requests share one key, held to every limit, never taken for
// the proxy's own (loopback) address.
struct ProxiedClient {
    std::string address, key, prefix;
    bool loopback = false;
};
std::optional<ProxiedClient> proxiedClient(std::string_view forwardedFor, std::string_view forwarded) {
    if (forwardedFor.empty() && forwarded.empty()) return std::nullopt;
    if (auto address = forwardedClient(forwardedFor, forwarded))
        return ProxiedClient{address->to_string(), keyOf(*address), prefixOf(*address), address->is_loopback()};
    return ProxiedClient{"unknown", "forwarded:unknown", "forwarded:unknown", false};
}

struct Shared {
    ServerConfig config;
    std::unique_ptr<Storage> storage;
    std::unique_ptr<CountryLookup> countries;
    std::unique_ptr<Api> api;
    std::unique_ptr<StaticFiles> web;  // --web: the browser build at /
    RateLimiter limiter;
    ConnectionCounts perClient;
    ConnectionCounts perPrefix;
    BodyBudget bodies;
    IdleConnections idle;
    std::optional<asio::ip::address> proxy;  // --trusted-proxy
    std::atomic<int> connections{0};

    explicit Shared(ServerConfig c)
        : config(std::move(c)), limiter(config.rateLimit, config.rateBurst), bodies(config.bodyBudget) {
        if (!config.trustedProxy.empty()) proxy = unmapped(asio::ip::make_address(config.trustedProxy));
    }
    void log(const std::string& line) const {
        if (!config.quiet) std::clog << line << std::endl;
    }
    bool exempt(bool loopback) const { return loopback && !config.rateLimitLoopback; }
};

using Response = http::response<http::string_body>;

std::shared_ptr<Response> jsonResponse(const ApiResponse& answer, unsigned version, bool keepAlive) {
    auto res = std::make_shared<Response>(static_cast<http::status>(answer.status), version);
    res->set(http::field::server, "quillow-server");
    res->set(http::field::content_type, "application/json");
    if (answer.retryAfter > 0) res->set(http::field::retry_after, std::to_string(answer.retryAfter));
    res->keep_alive(keepAlive);
    res->body() = answer.body;
    // Sets Content-Length from the body, so it has to follow the assignment above.
    res->prepare_payload();
    return res;
}

class Session : public std::enable_shared_from_this<Session> {
    static constexpr std::size_t kHeaderLimit = 8 * 1024;

public:
    // `client` is the address's key; when `counted`, it has already been counted against its caps
    // (its own and its prefix's) and the session gives them back when it ends.
    Session(tcp::socket socket, Shared& shared, const asio::ip::address& address, std::string client, bool counted)
        : stream_(std::move(socket)), shared_(shared), client_(std::move(client)), counted_(counted) {
        address_ = address.to_string();
        loopback_ = address.is_loopback();
        prefix_ = prefixOf(address);
        fromProxy_ = shared_.proxy && *shared_.proxy == address;
        ++shared_.connections;
    }
    ~Session() {
        --shared_.connections;
        if (idleId_) shared_.idle.remove(idleId_);
        releaseBody();
        releaseProxiedClient();
        if (counted_) {
            shared_.perClient.leave(client_);
            shared_.perPrefix.leave(prefix_);
        }
    }

    void start() {
        asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->awaitRequest(); });
    }

private:
    // Between requests the idle deadline applies; once a request's first byte is in, the read deadline.
    // A new connection has the short first-byte deadline: a slot held in silence is an attack's.
    void awaitRequest() {
        if (buffer_.size() > 0) return readRequest();
        const int wait = served_ ? shared_.config.idleTimeoutMs
                                 : std::min(shared_.config.firstByteTimeoutMs, shared_.config.idleTimeoutMs);
        stream_.expires_after(std::chrono::milliseconds(wait));
        idleId_ = shared_.idle.add([weak = weak_from_this()] {
            if (auto self = weak.lock()) asio::post(self->stream_.get_executor(), [self] { self->close(); });
        });
        stream_.async_read_some(buffer_.prepare(4096),
                                [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                    self->shared_.idle.remove(self->idleId_);
                                    self->idleId_ = 0;
                                    if (ec) return self->close();
                                    self->buffer_.commit(n);
                                    self->readRequest();
                                });
    }

    void releaseBody() {
        if (bodyHeld_ == 0) return;
        shared_.bodies.give(bodyHeld_);
        bodyHeld_ = 0;
    }

    // False when the proxied client's address or prefix already holds its cap of requests.
    template <class Head>
    bool holdProxiedClient(const Head& head) {
        releaseProxiedClient();
        proxied_ = proxiedClient(head["X-Forwarded-For"], head[http::field::forwarded]);
        if (!proxied_ || shared_.exempt(proxied_->loopback)) return true;
        if (!shared_.perClient.enter(proxied_->key, shared_.config.maxConnectionsPerAddress)) return false;
        if (!shared_.perPrefix.enter(proxied_->prefix, shared_.config.maxConnectionsPerPrefix)) {
            shared_.perClient.leave(proxied_->key);
            return false;
        }
        proxiedHeld_ = true;
        return true;
    }
    void releaseProxiedClient() {
        if (!proxiedHeld_) return;
        shared_.perClient.leave(proxied_->key);
        shared_.perPrefix.leave(proxied_->prefix);
        proxiedHeld_ = false;
    }

    // The head is read whole before the parser sees it: a line folded onto the one before (an
    // obsolete form that proxies and servers read differently) is refused, not joined.
    void readRequest() {
        stream_.expires_after(std::chrono::milliseconds(shared_.config.readTimeoutMs));
        readHead();
    }

    void readHead() {
        const auto data = buffer_.cdata();
        const std::string_view view(static_cast<const char*>(data.data()), data.size());
        const auto end = view.find("\r\n\r\n");
        if (end == std::string_view::npos) {
            if (view.size() > kHeaderLimit)
                return reply(Api::error(431, error_code::bodyTooLarge, "Request headers too large"), false);
            return stream_.async_read_some(buffer_.prepare(4096),
                                           [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                               if (ec) return self->close();
                                               self->buffer_.commit(n);
                                               self->readHead();
                                           });
        }
        const std::string_view head = view.substr(0, end + 2);
        if (head.find("\r\n ") != std::string_view::npos || head.find("\r\n\t") != std::string_view::npos)
            return reply(Api::error(400, error_code::invalidJson, "Folded header lines are not accepted"), false);
        parseRequest();
    }

    void parseRequest() {
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        // The largest cap while the header is read; the request's own once its route is known.
        parser_->body_limit(maxUploadBody(shared_.config));
        http::async_read_header(
            stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
                if (ec) return self->onRead(ec);
                // Score and progress uploads may carry a game's recording; every other body keeps the usual cap.
                const auto& head = self->parser_->get();
                const bool upload = (head.method() == http::verb::post || head.method() == http::verb::put) &&
                                    (head.target().rfind("/1/objects/", 0) == 0 || head.target() == "/1/code/progress");
                const std::size_t limit = upload ? maxUploadBody(self->shared_.config) : self->shared_.config.maxBody;
                // A declared length is judged now (the parser checked it against the larger cap); a
                // chunked body as it arrives.
                const auto length = self->parser_->content_length();
                if (length && *length > limit) return self->onRead(http::error::body_limit);
                // What the body may grow to comes out of the budget for all bodies; past it the
                // request is turned away before its body is read.
                const std::size_t body = length ? static_cast<std::size_t>(*length) : limit;
                // A client behind the proxy holds a slot of its address and prefix while its request
                // is in progress, as a direct client does with its connection.
                if (self->fromProxy_ && !self->holdProxiedClient(head))
                    return self->reply(Api::error(429, error_code::tooManyRequests, "Too many connections"), false);
                if (body > 0 && !self->parser_->is_done()) {
                    if (!self->shared_.bodies.take(body)) {
                        ApiResponse busy = Api::busy();
                        return self->reply(busy, false);
                    }
                    self->bodyHeld_ = body;
                }
                self->parser_->body_limit(limit);
                http::async_read(self->stream_, self->buffer_, *self->parser_,
                                 [self](beast::error_code ec2, std::size_t) { self->onRead(ec2); });
            });
    }

    void onRead(beast::error_code ec) {
        if (ec == http::error::body_limit)
            return reply(Api::error(413, error_code::bodyTooLarge, "Request body too large"), false);
        if (ec == http::error::header_limit)
            return reply(Api::error(431, error_code::bodyTooLarge, "Request headers too large"), false);
        if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::eof) return close();
        if (ec) return reply(Api::error(400, error_code::invalidJson, "Bad request"), false);
        stream_.expires_never();
        served_ = true;

        auto& req = parser_->get();
        bool keepAlive = req.keep_alive();
        version_ = req.version();
        // A body framed by anything but chunked cannot be delimited: its bytes would be read as the
        // next request. Refuse it and close.
        if (auto te = req[http::field::transfer_encoding]; !te.empty() && !beast::iequals(te, "chunked"))
            return reply(Api::error(400, error_code::invalidJson, "Unsupported Transfer-Encoding"), false);
        // From the trusted proxy, the client is the one it forwards for; its limits are that client's.
        std::string address = address_, client = client_;
        bool loopback = loopback_;
        if (proxied_) {
            address = proxied_->address;
            client = proxied_->key;
            loopback = proxied_->loopback;
        }
        if (!shared_.exempt(loopback) && !shared_.limiter.allow(client))
            return reply(Api::error(429, error_code::tooManyRequests, "Too many requests"), keepAlive);

        if (shared_.web && !isApiTarget(req.target())) return serveFile(req, keepAlive);

        ApiRequest request;
        request.method = std::string(req.method_string());
        request.target = std::string(req.target());
        request.appId = std::string(req["X-Halvern-APP-ID"]);
        request.apiKey = std::string(req["X-Halvern-API-KEY"]);
        request.sessionToken = std::string(req["X-Halvern-Session-Token"]);
        request.body = std::move(req.body());
        request.remoteAddress = address;
        request.client = client;
        request.limitsExempt = shared_.exempt(loopback);
        // The socket stays open while the request is in work, so a peek tells whether the client hung
        // up (or only closed its sending side: the two look the same), and a poll whether it is
        // gone for good (reset).
        const int fd = stream_.socket().native_handle();
        request.clientGone = [fd] {
            char byte;
            return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
        };
        request.clientReset = [fd] {
            pollfd p{fd, POLLIN, 0};
            return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP)) != 0;
        };
        auto line = request.method + " " + request.target;
        shared_.api->handle(std::move(request), [self = shared_from_this(), keepAlive, line](ApiResponse answer) {
            if (answer.status >= 500)
                self->shared_.log("request failed (" + std::to_string(answer.status) + "): " + line +
                                  (answer.cause.empty() ? "" : ": " + answer.cause));
            asio::post(self->stream_.get_executor(), [self, answer = std::move(answer), keepAlive] {
                if (answer.dropped) return self->close();
                self->reply(answer, keepAlive);
            });
        });
    }

    void reply(const ApiResponse& answer, bool keepAlive) {
        releaseBody();
        send(jsonResponse(answer, version_, keepAlive), nullptr, keepAlive);
    }

    static bool isApiTarget(std::string_view target) { return target == "/1" || target.rfind("/1/", 0) == 0; }

    // A file of the browser build, answered on the I/O thread from memory.
    void serveFile(const http::request<http::string_body>& req, bool keepAlive) {
        StaticRequest request{req.method_string(), req.target(), req[http::field::accept_encoding],
                              req[http::field::if_none_match], req[http::field::if_modified_since]};
        StaticAnswer answer = shared_.web->serve(request);
        using FileResponse = http::response<http::span_body<const char>>;
        auto res = std::make_shared<FileResponse>(static_cast<http::status>(answer.status), version_);
        res->set(http::field::server, "quillow-server");
        for (auto& [name, value] : answer.headers) res->set(name, value);
        res->keep_alive(keepAlive);
        if (answer.status != 304) {
            const std::size_t size = answer.body ? answer.body->size() : 0;
            if (answer.body && !answer.headOnly) res->body() = {answer.body->data(), size};
            res->content_length(size);
        }
        send(std::move(res), std::move(answer.body), keepAlive);
    }

    // `hold` keeps the bytes a response points at alive until it is written.
    template <class Message>
    void send(std::shared_ptr<Message> res, std::shared_ptr<const std::string> hold, bool keepAlive) {
        releaseProxiedClient();  // the request is done with
        stream_.expires_after(std::chrono::milliseconds(shared_.config.readTimeoutMs));
        http::async_write(stream_, *res,
                          [self = shared_from_this(), res, hold, keepAlive](beast::error_code ec, std::size_t) {
                              if (ec) return self->close();
                              if (!keepAlive) return self->lingerAndClose();
                              self->awaitRequest();
                          });
    }

    // Closing with unread input would reset the connection and could destroy the answer on its way
    // (a refused oversized body, say): stop sending, then drain until the peer closes or time runs out.
    void lingerAndClose() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        // One deadline for the whole drain, at most 2 seconds: a read timeout of 10000 gives 2000,
        // one of 500 stays 500. drain() does not renew it, so a peer that keeps sending cannot
        // hold the connection.
        stream_.expires_after(std::chrono::milliseconds(std::min(shared_.config.readTimeoutMs, 2000)));
        drain();
    }
    void drain() {
        // What was read is never committed, so each round overwrites the same space and the buffer
        // does not grow.
        buffer_.clear();
        stream_.async_read_some(buffer_.prepare(16 * 1024),
                                [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                    if (ec) return self->close();
                                    self->drain();
                                });
    }

    void close() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.close();
    }

    beast::tcp_stream stream_;
    Shared& shared_;
    std::string client_;
    bool counted_;
    beast::flat_buffer buffer_{64 * 1024};
    std::optional<http::request_parser<http::string_body>> parser_;
    std::string address_;
    std::string prefix_;
    bool loopback_ = false;
    bool fromProxy_ = false;
    std::optional<ProxiedClient> proxied_;  // from the trusted proxy: the client of the request read
    bool proxiedHeld_ = false;              // it holds a slot of its address and prefix
    bool served_ = false;                   // a request has been read: the idle deadline applies from now on
    std::uint64_t idleId_ = 0;              // in the list of idle connections while waiting for a request
    std::size_t bodyHeld_ = 0;              // bytes of the body budget held for the request being read
    // HTTP/1.1, for an error answer sent before any request has been read completely.
    unsigned version_ = 11;
};

}  // namespace

struct HttpServer::Impl {
    // Declared before ioc so that it is destroyed after it: handlers still queued in ioc own
    // sessions, whose destructors update the counters in Shared.
    std::unique_ptr<Shared> shared;
    asio::io_context ioc;
    tcp::acceptor acceptor{ioc};
    asio::steady_timer backoff{ioc};
    int reserve = -1;  // a spare descriptor, given up to turn a client away when none are left
    std::vector<std::thread> threads;
    bool started = false;
    bool stopped = false;

    ~Impl() {
        if (reserve >= 0) ::close(reserve);
    }

    // Keeps one accept pending at a time; the next starts only after admit() has returned. Other
    // errors, such as a client that left while waiting, just lead to the next accept.
    void accept() {
        acceptor.async_accept(asio::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted) return;
            if (ec == asio::error::no_descriptors || ec.value() == ENFILE || ec.value() == ENOMEM ||
                ec.value() == ENOBUFS)
                return outOfDescriptors();
            if (!ec) admit(std::move(socket));
            accept();
        });
    }

    void admit(tcp::socket socket) {
        beast::error_code ec;
        auto endpoint = socket.remote_endpoint(ec);
        if (ec) return;
        auto address = unmapped(endpoint.address());
        std::string client = keyOf(address);
        // A trusted proxy carries many clients on its connections: their limits apply per request.
        const bool proxy = shared->proxy && *shared->proxy == address;
        const bool counted = !shared->exempt(address.is_loopback()) && !proxy;
        const std::string prefix = prefixOf(address);
        if (counted && !shared->perClient.enter(client, shared->config.maxConnectionsPerAddress)) return;  // closed
        if (counted && !shared->perPrefix.enter(prefix, shared->config.maxConnectionsPerPrefix)) {
            shared->perClient.leave(client);
            return;
        }
        // Every slot taken: the connection that has waited longest for a request makes room.
        if (shared->connections.load() >= shared->config.maxConnections && !shared->idle.closeOldest()) {
            if (counted) {
                shared->perClient.leave(client);
                shared->perPrefix.leave(prefix);
            }
            return;
        }
        socket.set_option(tcp::no_delay(true), ec);
        std::make_shared<Session>(std::move(socket), *shared, address, std::move(client), counted)->start();
    }

    // The waiting connection cannot be taken without a descriptor, so the accept would fail again at
    // once: free the spare, take the connection and close it, keep the spare again, and pause.
    void outOfDescriptors() {
        if (reserve >= 0) {
            ::close(reserve);
            int fd = ::accept(acceptor.native_handle(), nullptr, nullptr);
            if (fd >= 0) ::close(fd);
            reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        }
        // The pause gives sessions time to end and free descriptors before accepting resumes.
        backoff.expires_after(std::chrono::milliseconds(100));
        backoff.async_wait([this](beast::error_code ec) {
            if (!ec) accept();
        });
    }
};

namespace {
// The data folder holds password hashes: private to the server's user.
void prepareDataDir(const std::string& dir, const std::string& sqlitePath) {
    namespace fs = std::filesystem;
    if (!fs::exists(dir)) {
        fs::create_directories(dir);
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    }
    // SQLite makes its -wal and -shm files with the main file's mode.
    int fd = ::open(sqlitePath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot open " + sqlitePath + ": " + std::strerror(errno));
    ::close(fd);
}

// Raises this process's soft limit of open descriptors to `wanted` where the hard limit allows;
// returns the soft limit then in force.
std::uint64_t raiseDescriptorLimit(std::uint64_t wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min<rlim_t>(wanted, limit.rlim_max);
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? wanted : limit.rlim_cur;
}
}  // namespace

namespace {
// The page served beside the API talks to it with the same app id and key as every copy of the game
// (the key is in each of them); an empty address is the page's own origin.
void provideSettings(Shared& s) {
    if (!s.web || s.config.appId.empty()) return;
    nlohmann::json settings = {{"serverAddress", ""}, {"appId", s.config.appId}, {"apiKey", s.config.apiKey}};
    s.web->provide("/settings.json", "application/json", settings.dump(2) + "\n");
}
}  // namespace

std::string clientKey(const std::string& address) { return keyOf(unmapped(asio::ip::make_address(address))); }

HttpServer::HttpServer(ServerConfig config) : impl_(std::make_unique<Impl>()) {
    std::string sqlitePath;
    if (config.databaseUrl.empty()) sqlitePath = config.dataDir + "/scores.sqlite";
    impl_->shared = std::make_unique<Shared>(std::move(config));
    Shared& s = *impl_->shared;
    // Every connection holds a descriptor, and the usual soft limit (1,024) is far below the
    // connection cap; the rest is for the database, the hashing helpers and the verifiers.
    const std::uint64_t wanted = static_cast<std::uint64_t>(s.config.maxConnections) + 512;
    if (const auto allowed = raiseDescriptorLimit(wanted); allowed < wanted)
        s.log("warning: only " + std::to_string(allowed) + " descriptors allowed (hard limit), so fewer than " +
              std::to_string(s.config.maxConnections) + " connections can be held");
    if (!sqlitePath.empty()) prepareDataDir(s.config.dataDir, sqlitePath);
    StorageOptions storage;
    storage.readers = s.config.workers;
    storage.queueDeadlineMs = s.config.queueDeadlineMs;
    storage.sqliteFullSync = s.config.sqliteFullSync;
    s.storage = openStorage(s.config.databaseUrl, sqlitePath, storage);
    s.countries = std::make_unique<CountryLookup>(s.config.geoipPath, s.config.geoipV6Path, s.config.defaultCountry);
    if (!s.countries->available()) s.log("warning: no GeoIP database; every record gets " + s.config.defaultCountry);
    s.api = std::make_unique<Api>(s.config, *s.storage, *s.countries);
    if (!s.config.webDir.empty()) s.web = std::make_unique<StaticFiles>(s.config.webDir);
    provideSettings(s);

    tcp::endpoint endpoint(asio::ip::make_address(s.config.bind), s.config.port);
    auto& a = impl_->acceptor;
    a.open(endpoint.protocol());
    a.set_option(asio::socket_base::reuse_address(true));
    a.bind(endpoint);
    a.listen(asio::socket_base::max_listen_connections);
    impl_->reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

HttpServer::~HttpServer() { stop(); }

// Asks the socket rather than the config, so with port 0 it gives the port the system picked.
std::uint16_t HttpServer::port() const { return impl_->acceptor.local_endpoint().port(); }
const ServerConfig& HttpServer::config() const { return impl_->shared->config; }

void HttpServer::start() {
    if (impl_->started) return;
    impl_->started = true;
    // Queued before the threads start, because run() returns at once when there is no work.
    impl_->accept();
    for (int i = 0; i < impl_->shared->config.threads; ++i) impl_->threads.emplace_back([this] { impl_->ioc.run(); });
}

void HttpServer::wait() {
    for (auto& t : impl_->threads)
        if (t.joinable()) t.join();
}

void HttpServer::setCredentials(const std::string& appId, const std::string& apiKey) {
    impl_->shared->config.appId = appId;
    impl_->shared->config.apiKey = apiKey;
    provideSettings(*impl_->shared);
}

// May be called again without effect. It joins the I/O threads, so it must not be called from one
// of them.
void HttpServer::stop() {
    if (!impl_ || impl_->stopped) return;
    impl_->stopped = true;
    // I/O stops first; the pools and the writer then finish what they hold (every queued write is
    // committed), and the answers are dropped with the connections.
    impl_->ioc.stop();
    wait();
    impl_->threads.clear();
    // Api was built on the storage, so it goes first. ioc still exists here, and answers posted to
    // it now simply never run.
    impl_->shared->api.reset();
    impl_->shared->storage.reset();
}

}  // namespace quillow::server
