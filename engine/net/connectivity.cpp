/*
 * Finds out whether the device is online by opening a TCP connection and closing it again. In the
 * socket version a callback moves from waiting_ to the worker's batch, then with its answer to
 * answered_, until poll() runs it on the caller's thread. One mutex guards these lists, the count
 * and stop_, and is let go during the probe and the callbacks. The fixed version needs no thread
 * and hands out a set value.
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
#include <cstring>

#include "engine/core/log.h"

namespace engine {

namespace {

// "[::1]:8080" gives "::1" and 8080, while a bare "::1" stays whole and takes the default port.
// Text after the colon that is no number becomes port 0, which the constructor replaces.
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

// Empty when the connection opened; otherwise why not.
std::string connectWithin(const addrinfo& ai, int timeoutMs) {
    // Non-blocking, so connect() returns at once with EINPROGRESS and the waiting is done by
    // poll(), under our time-out.
    const int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai.ai_protocol);
    if (fd < 0) return std::strerror(errno);
    int err = ::connect(fd, ai.ai_addr, ai.ai_addrlen) == 0 ? 0 : errno;
    std::string why;
    if (err == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, timeoutMs) == 1) {
            socklen_t len = sizeof err;
            // Being writable only means the attempt is over; SO_ERROR tells how it ended and
            // overwrites EINPROGRESS, with 0 for a connection.
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        } else {
            why = "no answer within " + std::to_string(timeoutMs / 1000) + " s";
            // Clears EINPROGRESS, whose text would otherwise replace the reason just set.
            err = 0;
        }
    }
    if (err != 0) why = std::strerror(err);
    ::close(fd);
    return why;
}

}  // namespace

SocketConnectivity::SocketConnectivity(const std::string& address, int defaultPort, double timeoutSeconds)
    : timeoutSeconds_(timeoutSeconds) {
    auto [host, port] = splitAddress(address, defaultPort);
    host_ = host;
    port_ = port > 0 && port < 65536 ? port : defaultPort;
    // Started last, since the worker reads host_ and port_ without the lock.
    worker_ = std::thread([this] { work(); });
}

SocketConnectivity::~SocketConnectivity() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    // The worker looks at stop_ only between probes, so this waits for a running one to end.
    // Callbacks not yet delivered are dropped.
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
        ready.swap(answered_);
        inFlight_ -= ready.size();
    }
    // Run without the lock, so a callback may call check() or pending() on this object.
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
    // inFlight_ still counts the answered checks, so equal numbers mean that none is waiting or
    // being probed. With nothing asked, 0 equals 0 and this returns at once.
    answeredWake_.wait_for(lock, std::chrono::duration<double, std::milli>(maxMs),
                           [this] { return stop_ || answered_.size() == inFlight_; });
}

void SocketConnectivity::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !waiting_.empty(); });
        if (stop_) return;
        std::vector<Callback> batch;
        // One probe answers the whole batch; a check that arrives meanwhile stays in waiting_ for
        // the next round.
        batch.swap(waiting_);
        lock.unlock();
        const std::string why = probe();
        const bool online = why.empty();
        // The player sees "No internet connection"; the log says what really failed, once until
        // the reason changes.
        if (!online && why != lastFailure_) logWarn("score server " + host_ + ":" + std::to_string(port_) + ": " + why);
        // A success stores an empty reason, so the same failure is logged again after a recovery.
        lastFailure_ = why;
        lock.lock();
        for (auto& fn : batch) answered_.emplace_back(std::move(fn), online);
        answeredWake_.notify_all();
    }
}

std::string SocketConnectivity::probe() const {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port_);
    if (const int err = ::getaddrinfo(host_.c_str(), service.c_str(), &hints, &list); err != 0)
        return "cannot find the host (" + std::string(err == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(err)) +
               ")";
    std::string why = "no address";
    const int timeoutMs = static_cast<int>(timeoutSeconds_ * 1000);
    // Stops at the first address that connects, else keeps the last one's reason. The time-out
    // holds for each address: two silent ones at 3 s take 6 s.
    for (const addrinfo* ai = list; ai && !why.empty(); ai = ai->ai_next) why = connectWithin(*ai, timeoutMs);
    ::freeaddrinfo(list);
    return why;
}

void FixedConnectivity::poll() {
    std::vector<Callback> ready;
    // Swapped out first, so a check asked by a callback waits for the next poll and leaves the
    // list being walked alone.
    ready.swap(waiting_);
    for (auto& fn : ready) {
        if (fn) fn(online);
    }
}

}  // namespace engine
