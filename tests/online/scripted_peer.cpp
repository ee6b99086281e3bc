/*
 * Each connection carries one request and at most one reply. The accept loop hands every
 * connection to its own thread, which reads the request, records it, asks the script for a reply,
 * waits as that reply demands, sends and closes. The mutex guards the recorded requests, and the
 * condition variable wakes waiting threads when a request arrives or the peer stops. The script
 * runs outside the lock and possibly on several threads at once, so any state it shares needs its
 * own protection.
 */
#include "scripted_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

namespace quillow::testing {

namespace {

constexpr int kMaxWaitMs = 10000;  // nothing in these tests waits longer than this

int listenOnLoopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("peer: socket failed");
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname() then reads back which one it was.
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        throw std::runtime_error("peer: bind/listen failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

std::string lower(std::string s) {
    // The unsigned char parameter matters: passing a negative char to tolower is undefined.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string trim(const std::string& s) {
    const auto a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// Reads one request (headers and a Content-Length body). False when the client went away.
bool readRequest(int fd, ReceivedRequest& out) {
    std::string data;
    char buf[4096];
    size_t headerEnd = std::string::npos;
    size_t bodyLength = 0;
    for (;;) {
        // The 4 is the blank line's "\r\n\r\n". With headerEnd at 100 and a Content-Length of 11,
        // reading goes on until 115 bytes are in.
        if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + bodyLength) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kMaxWaitMs) != 1) return false;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        data.append(buf, static_cast<size_t>(n));
        // All the data is searched each time, because the blank line may be split between two
        // reads. Once it is found the headers are not parsed again.
        if (headerEnd == std::string::npos && (headerEnd = data.find("\r\n\r\n")) != std::string::npos) {
            size_t lineStart = data.find("\r\n") + 2;
            const std::string requestLine = data.substr(0, lineStart - 2);
            // The target lies between the first and the last space: "PUT /q?a=1 HTTP/1.1" gives
            // "/q?a=1".
            const auto sp1 = requestLine.find(' '), sp2 = requestLine.rfind(' ');
            out.method = requestLine.substr(0, sp1);
            out.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
            const auto q = out.target.find('?');
            out.path = out.target.substr(0, q);
            out.query = q == std::string::npos ? "" : out.target.substr(q + 1);
            while (lineStart < headerEnd) {
                const size_t lineEnd = data.find("\r\n", lineStart);
                const std::string line = data.substr(lineStart, lineEnd - lineStart);
                const auto colon = line.find(':');
                if (colon != std::string::npos) {
                    // A repeated header overwrites the earlier value, so the last one is kept.
                    out.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
                }
                lineStart = lineEnd + 2;
            }
            const auto cl = out.headers.find("content-length");
            bodyLength = cl == out.headers.end() ? 0 : std::stoul(cl->second);
        }
    }
    out.body = data.substr(headerEnd + 4, bodyLength);
    return true;
}

void sendAll(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        // A send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a connection
        // the client has dropped into an error return; a SIGPIPE would end the whole test process.
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

}  // namespace

ScriptedPeer::ScriptedPeer(Script script) : script_(std::move(script)) {
    // The socket is listening before the thread starts, so port() is valid and clients can connect
    // as soon as the constructor returns.
    listenFd_ = listenOnLoopback(port_);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

ScriptedPeer::~ScriptedPeer() {
    {
        std::lock_guard lock(mutex_);  // under the lock, so no waiter misses the wake-up
        stop_ = true;
    }
    changed_.notify_all();
    // The acceptor goes first, since it is the thread that adds to connections_; after that the
    // list can be walked without a lock.
    acceptor_.join();
    for (auto& t : connections_) t.join();
    ::close(listenFd_);
}

std::vector<ReceivedRequest> ScriptedPeer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

// Binds a free port just to learn its number, then lets it go. Nothing reserves the number
// afterwards.
int ScriptedPeer::closedPort() {
    int port = 0;
    ::close(listenOnLoopback(port));
    return port;
}

// True only when done() held and the peer is not stopping. done() runs with mutex_ held, so it may
// read received_ but must not lock. A done() that is always false makes this a sleep that shutdown
// can cut short.
bool ScriptedPeer::waitUntil(const std::function<bool()>& done, int timeoutMs) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return stop_ || done(); }) && !stop_;
}

void ScriptedPeer::acceptLoop() {
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        // Notifying changed_ does not wake poll(), so the 20 ms limit is what lets the loop notice
        // stop_.
        if (::poll(&p, 1, 20) != 1) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

void ScriptedPeer::serve(int fd) {
    ReceivedRequest request;
    if (readRequest(fd, request)) {
        {
            std::lock_guard lock(mutex_);
            received_.push_back(request);
        }
        changed_.notify_all();
        const PeerReply reply = script_(request);
        bool answer = !reply.never;
        if (reply.afterRequests > 0) {
            // This request is already counted: with afterRequests at 2, the first waits until the
            // second is recorded.
            answer = answer && waitUntil([&] { return received_.size() >= reply.afterRequests; }, kMaxWaitMs);
        }
        // The wait returns false both when the delay has passed and on shutdown; the check of
        // stop_ tells them apart.
        if (reply.delayMs > 0 && answer) answer = !waitUntil([] { return false; }, reply.delayMs) && !stop_;
        if (reply.never) waitUntil([] { return false; }, kMaxWaitMs);
        if (answer) {
            std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " Scripted\r\n";
            for (const auto& [name, value] : reply.headers) text += name + ": " + value + "\r\n";
            const long length = reply.contentLength >= 0 ? reply.contentLength : static_cast<long>(reply.body.size());
            // The socket is closed after one reply, and the header tells the client not to reuse
            // it.
            text += "Content-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
            text += reply.body;
            sendAll(fd, text);
        }
    }
    ::close(fd);
}

}  // namespace quillow::testing
