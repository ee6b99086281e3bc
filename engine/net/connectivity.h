#pragma once
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace engine {

// A yes-or-no test whether the device is online. Answers come back on the game thread, from
// poll() (called once a frame), never from inside check().
class Connectivity {
public:
    using Callback = std::function<void(bool online)>;
    virtual ~Connectivity() = default;
    virtual void check(Callback onResult) = 0;
    virtual void poll() = 0;
    virtual size_t pending() const = 0;
    // Blocks until every check asked so far has its answer ready for poll(), or maxMs passed
    // (headless runs hold their virtual clock for the network this way).
    virtual void settle(double /*maxMs*/) {}
};

// Desktop: online when a TCP connection to the address opens within the time-out. The natural
// target is the game's own server. The probe runs on a worker thread, so a slow network never
// holds a frame; checks asked while one probe is running share its answer.
class SocketConnectivity : public Connectivity {
public:
    // address: "host", "host:port" or "[v6 address]:port".
    explicit SocketConnectivity(const std::string& address, int defaultPort = 80, double timeoutSeconds = 3);
    ~SocketConnectivity() override;
    void check(Callback onResult) override;
    void poll() override;
    size_t pending() const override;
    void settle(double maxMs) override;

    const std::string& host() const { return host_; }
    int port() const { return port_; }

private:
    void work();
    std::string probe() const;  // empty when online, else the reason

    std::string host_;
    int port_;
    double timeoutSeconds_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable answeredWake_;  // a batch of checks has been answered
    bool stop_ = false;
    std::vector<Callback> waiting_;                    // asked, not yet probed
    std::vector<std::pair<Callback, bool>> answered_;  // probed, not yet delivered
    size_t inFlight_ = 0;
    std::string lastFailure_;  // the worker's alone
    std::thread worker_;
};

// Emulation and tests: answers with a set value on the next poll.
class FixedConnectivity : public Connectivity {
public:
    explicit FixedConnectivity(bool isOnline) : online(isOnline) {}
    void check(Callback onResult) override { waiting_.push_back(std::move(onResult)); }
    void poll() override;
    size_t pending() const override { return waiting_.size(); }
    bool online;

private:
    std::vector<Callback> waiting_;
};

}  // namespace engine
