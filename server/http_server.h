#pragma once
// The score server: Boost.Beast over Boost.Asio. Connections are asynchronous with a read
// deadline per request and an idle deadline between requests, so slow or idle clients hold no
// thread; request handling (database, password hashing) runs on a separate worker pool.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/config.h"

namespace quillow::server {

class HttpServer {
public:
    // Opens the storage and binds the port; throws with a clear message when either fails.
    explicit HttpServer(ServerConfig config);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::uint16_t port() const;
    const ServerConfig& config() const;
    void start();  // serves on background threads
    void wait();   // until stop()
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quillow::server
