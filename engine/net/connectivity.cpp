/*
 * Answers online checks by trying to open a TCP connection on a worker thread. A callback moves
 * from waiting_ through the worker's batch to answered_, and poll() then runs it on the caller's
 * thread. One mutex guards both lists, the stop flag and the in-flight count, and it is released
 * during probes and callbacks. The fixed variant keeps the same ask-then-poll order without a
 * thread.
 */
#include "engine/net/connectivity.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace engine {

namespace {

// "[::1]:8080" gives "::1" and 8080, while "::1" alone is kept whole with the default port. Text
// that is not a number becomes port 0, which the constructor replaces.
std::pair<std::string, int> splitAddress(const std::string& address, int defaultPort) {
    if (!address.empty() && address.front() == '[') {
        const auto close = address.find(']');
        if (close == std::string::npos) return {address, defaultPort};
        const std::string host = address.substr(1, close - 1);
        if (close + 1 < address.size() && address[close + 1] == ':') {
            return {host, std::atoi(address.c_str() + close + 2)};
        }
        return {host, defaultPort};
    }
    const auto colon = address.rfind(':');
    // More than one colon without brackets is a bare IPv6 address.
    if (colon == std::string::npos || address.find(':') != colon) return {address, defaultPort};
    return {address.substr(0, colon), std::atoi(address.c_str() + colon + 1)};
}

// The socket is non-blocking, so connect() normally returns at once with EINPROGRESS and poll()
// supplies the time limit.
bool connectWithin(const addrinfo& ai, int timeoutMs) {
    const int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai.ai_protocol);
    if (fd < 0) return false;
    bool ok = ::connect(fd, ai.ai_addr, ai.ai_addrlen) == 0;
    if (!ok && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, timeoutMs) == 1) {
            int err = 0;
            socklen_t len = sizeof err;
            // A refused connection also makes the socket writable, so only SO_ERROR tells success
            // from failure.
            ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
        }
    }
    ::close(fd);
    return ok;
}

}  // namespace

SocketConnectivity::SocketConnectivity(const std::string& address, int defaultPort, double timeoutSeconds)
    : timeoutSeconds_(timeoutSeconds) {
    auto [host, port] = splitAddress(address, defaultPort);
    host_ = host;
    port_ = port > 0 && port < 65536 ? port : defaultPort;
    // The thread starts last because it reads the host and port without the lock.
    worker_ = std::thread([this] { work(); });
}

SocketConnectivity::~SocketConnectivity() {
    {
        // Setting the flag under the lock keeps the worker from missing it between its test and
        // its wait. The join then waits for a running probe to end, and callbacks not yet
        // delivered are dropped.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

void SocketConnectivity::check(Callback onResult) {
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(onResult));
        ++inFlight_;
    }
    wake_.notify_one();
}

void SocketConnectivity::poll() {
    std::vector<std::pair<Callback, bool>> ready;
    {
        std::lock_guard lock(mutex_);
        // Taking the list out first lets a callback call check() without deadlock; that new check
        // is left for a later poll.
        ready.swap(answered_);
        inFlight_ -= ready.size();
    }
    for (auto& [fn, online] : ready) {
        if (fn) fn(online);
    }
}

size_t SocketConnectivity::pending() const {
    std::lock_guard lock(mutex_);
    return inFlight_;
}

void SocketConnectivity::settle(double maxMs) {
    std::unique_lock lock(mutex_);
    // Equal counts mean nothing is waiting or being probed, so with no checks at all this returns
    // immediately.
    answeredWake_.wait_for(lock, std::chrono::duration<double, std::milli>(maxMs),
                           [this] { return stop_ || answered_.size() == inFlight_; });
}

void SocketConnectivity::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !waiting_.empty(); });
        if (stop_) return;
        std::vector<Callback> batch;
        // One probe answers the whole batch. Checks that arrive while it runs stay in waiting_ and
        // share the next one.
        batch.swap(waiting_);
        lock.unlock();
        const bool online = probe();
        lock.lock();
        for (auto& fn : batch) answered_.emplace_back(std::move(fn), online);
        answeredWake_.notify_all();
    }
}

bool SocketConnectivity::probe() const {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port_);
    if (::getaddrinfo(host_.c_str(), service.c_str(), &hints, &list) != 0) return false;
    bool online = false;
    const int timeoutMs = static_cast<int>(timeoutSeconds_ * 1000);
    // The time-out applies to each address in turn: two silent addresses at 3 seconds each take
    // about 6.
    for (const addrinfo* ai = list; ai && !online; ai = ai->ai_next) online = connectWithin(*ai, timeoutMs);
    ::freeaddrinfo(list);
    return online;
}

void FixedConnectivity::poll() {
    std::vector<Callback> ready;
    // A callback may ask again while this loop runs; its check goes into the emptied waiting_ and
    // is answered at the next poll.
    ready.swap(waiting_);
    for (auto& fn : ready) {
        if (fn) fn(online);
    }
}

}  // namespace engine
