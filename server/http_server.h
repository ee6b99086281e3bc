#pragma once
// The score server: Boost.Beast over Boost.Asio. Connections are asynchronous with a read
// deadline per request and an idle deadline between requests, so slow or idle clients hold no
// thread. Requests are answered on the I/O threads where they need no waiting (validation, ranks
// from memory); writes go to the storage's writer, database reads and password hashing to pools
// of their own.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/config.h"

namespace quillow::server {

// Who a client is for every per-address limit (the connection cap, the rate limit, one password
// hash and one verification at a time): an IPv4 address as it is, an IPv6 address by its /64 (a
// client usually owns a whole /64, so its single addresses are as many as it likes), an
// IPv4-mapped IPv6 address as its IPv4 address. Throws on a text that is no address.
std::string clientKey(const std::string& address);

class HttpServer {
public:
    // Opens the storage and binds the port; throws with a clear message when either fails.
    explicit HttpServer(ServerConfig config);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::uint16_t port() const;
    // Before start(): the app id and key, once the port is known (it goes into the first app id).
    void setCredentials(const std::string& appId, const std::string& apiKey);
    const ServerConfig& config() const;
    void start();  // serves on background threads
    void wait();   // until stop()
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quillow::server
