#pragma once
// The line in front of the verifier pool. Each client address may have a few recordings waiting or
// being replayed (several players may share one address behind a carrier's NAT); the waiting ones
// are taken in turn across addresses, one from each, so a client that sends many waits behind its
// own and not in front of everyone else's. The line is bounded: past it, or past the wait deadline,
// an upload is told to come back later (nothing is stored meanwhile).
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "server/verifier.h"

namespace quillow::server {

struct VerifyQueueOptions {
    int running = 2;                                      // handed to the verifier at once: its workers
    std::size_t perAddress = 4;                           // waiting or running for one address
    std::size_t maxWaiting = 1024;                        // waiting in all (beyond the ones running)
    std::size_t maxWaitingBytes = std::size_t{32} << 20;  // and their recordings' bytes
    int deadlineMs = 30'000;                              // a recording that waited longer is not replayed
};

class VerifyQueue {
public:
    enum class Admission {
        queued,       // `done` will run once the outcome is known, on a verifier thread
        addressFull,  // this address has its share in the line: 429
        busy,         // the line is full: 503
    };
    // How a recording is replayed: the verifier pool's submit, with no address of its own (the line
    // keeps the shares); `done` runs once, on any thread.
    using Replay = std::function<void(std::string recording, std::string mode, std::int64_t claimedScore,
                                      std::function<void(VerifyOutcome)> done)>;
    VerifyQueue(Replay replay, VerifyQueueOptions options);
    // `done` gets the verifier's outcome; a recording that waited past the deadline, or was still
    // waiting when the server stopped, gets `busy` = true instead. An empty address is local: it is
    // never held to the share of an address (but waits its turn like one).
    Admission submit(std::string recording, std::string mode, std::int64_t claimedScore, const std::string& address,
                     std::function<void(const VerifyOutcome&, bool busy)> done);
    // Answers what is waiting (busy) and takes no more; what is running finishes.
    void stop();

private:
    struct Job {
        std::string recording, mode;
        std::int64_t claimedScore = 0;
        std::string address;
        std::function<void(const VerifyOutcome&, bool)> done;
        std::chrono::steady_clock::time_point queued;
    };
    // Takes the jobs that may start now, in turn across addresses (under the lock).
    std::deque<Job> nextJobs();
    void start(std::deque<Job> jobs);
    void finished(const std::string& address);

    Replay replay_;
    VerifyQueueOptions options_;
    std::mutex mutex_;
    std::map<std::string, std::deque<Job>> waiting_;  // by address
    std::deque<std::string> turns_;                   // addresses with a job waiting, in turn
    std::map<std::string, std::size_t> held_;         // waiting or running, by address
    std::size_t waitingCount_ = 0;
    std::size_t waitingBytes_ = 0;
    int running_ = 0;
    bool stopping_ = false;
};

}  // namespace quillow::server
