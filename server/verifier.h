#pragma once
// Checks a score by replaying the game's recording with the installed game binary, in a bounded
// pool of long-lived `quillow --verify-stream` processes fed one recording at a time. Each
// verification has its own CPU and wall-time limit, each process a memory limit; a process that
// dies, hangs or answers out of shape is killed and replaced. Recordings are outside input, and
// one of them must never stall the server.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "server/verifier_isolation.h"

namespace quillow::server {

class WorkPool;

struct VerifierOptions {
    std::string binary;  // the game binary (empty: verification off)
    int workers = 2;     // verifications at once
    std::size_t maxQueued = 64;
    int queueDeadlineMs = 60'000;       // waiting longer than this: answered unverified ("busy")
    int timeoutMs = 10'000;             // wall time of one verification
    int cpuSeconds = 5;                 // CPU time of one verification
    long long memoryBytes = 1ll << 30;  // address space of one verifier process
    std::size_t maxRecordingBytes = 256 * 1024;
    int jobsPerProcess = 1000;  // a verifier process is replaced after this many verifications
    // Its walls (server/verifier_isolation.h): the account the verifiers run as when the server
    // runs as root ("": quillow-verifier if that account exists, else an id no account has);
    // false only for a test that looks inside.
    std::string user;
    bool isolate = true;
};

// "verified": replays to the claimed score in the claimed mode; "rejected": replays to another
// score (or the other mode); "unverified": could not be checked (another build, an unreadable
// recording, a limit reached, the pool busy).
struct VerifyOutcome {
    std::string status;
    std::int64_t replayedScore = -1;
    std::string reason;  // for "unverified" and "rejected"
    std::string build;   // the recording's, when it could be read
    // The bytes are no recording the game can read (or too many of them): an upload carrying
    // them is refused rather than stored.
    bool unreadable = false;
    // Nothing was checked because this address already has a verification queued or running:
    // the upload should be sent again later, not stored.
    bool retryLater = false;
    // The profile the game ended with (replayed games only): where the player's next game starts.
    std::string endProfile{};
};

// One verification in a process of its own (`quillow --verify FILE`), on the calling thread.
VerifyOutcome verifyRecording(const VerifierOptions& options, const std::string& recording, const std::string& mode,
                              std::int64_t claimedScore);

class Verifier {
public:
    explicit Verifier(VerifierOptions options);
    ~Verifier();  // finishes the queued verifications
    Verifier(const Verifier&) = delete;
    Verifier& operator=(const Verifier&) = delete;

    bool enabled() const { return !options_.binary.empty(); }
    // Queues a verification; `done` runs on a pool thread. A full queue answers at once
    // (unverified, "busy") and returns false; so does a second recording from an `address` that
    // has one queued or running (`retryLater`). An empty address is never held back.
    bool submit(std::string recording, std::string mode, std::int64_t claimedScore, std::string address,
                std::function<void(VerifyOutcome)> done);

    // The verifier processes started so far (replacements included).
    int processesStarted() const;
    // The walls its processes run in (found once, when it was made; logged then).
    const Isolation& isolation() const { return isolation_; }

private:
    class Process;
    std::unique_ptr<Process> takeProcess();
    void giveBack(std::unique_ptr<Process> p);
    void release(const std::string& address);

    VerifierOptions options_;
    Isolation isolation_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Process>> idle_;  // one per pool thread, started when first needed
    std::set<std::string> inFlight_;              // addresses with a verification queued or running
    std::atomic<int> started_{0};
    std::unique_ptr<WorkPool> pool_;
};

}  // namespace quillow::server
