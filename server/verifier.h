#pragma once
// Checks a score by replaying the game's recording with the installed game binary
// (`quillow --verify FILE`), each in its own process with CPU, memory and wall-time limits, in a
// bounded pool: recordings are outside input, and one of them must never stall the server.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quillow::server {

class WorkPool;

struct VerifierOptions {
    std::string binary;  // the game binary (empty: verification off)
    int workers = 2;     // verifications at once
    std::size_t maxQueued = 64;
    int queueDeadlineMs = 60'000;  // waiting longer than this: answered unverified ("busy")
    int timeoutMs = 10'000;        // wall time of one verification
    int cpuSeconds = 5;            // CPU time of one verification
    long long memoryBytes = 1ll << 30;
    std::size_t maxRecordingBytes = 256 * 1024;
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
};

// One verification, on the calling thread.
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
    // (unverified, "busy") and returns false.
    bool submit(std::string recording, std::string mode, std::int64_t claimedScore,
                std::function<void(VerifyOutcome)> done);

private:
    VerifierOptions options_;
    std::unique_ptr<WorkPool> pool_;
};

}  // namespace quillow::server
