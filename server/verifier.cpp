#include "server/verifier.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "server/work_pool.h"

namespace quillow::server {

namespace {

VerifyOutcome unverified(std::string why) { return {"unverified", -1, std::move(why), "", false}; }
VerifyOutcome unreadable(std::string why) { return {"unverified", -1, std::move(why), "", true}; }

// The recording in a file of its own, gone with this object.
struct TempFile {
    std::string path;
    explicit TempFile(const std::string& bytes) {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillow-verify-XXXXXX").string();
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) return;
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::close(fd);
        if (done == bytes.size()) {
            path = pattern;
        } else {
            ::unlink(pattern.c_str());
        }
    }
    ~TempFile() {
        if (!path.empty()) ::unlink(path.c_str());
    }
};

struct ChildResult {
    bool timedOut = false;
    int status = 0;
    std::string out;
};

// Runs `binary --verify file` with the limits set in the child before it starts; stdout is
// read (at most 64 KB), stderr dropped; killed at the wall-time limit.
ChildResult runChild(const VerifierOptions& o, const std::string& file) {
    ChildResult r;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return r.status = -1, r;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return r.status = -1, r;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        ::dup2(pipeFds[1], STDOUT_FILENO);
        const int devNull = ::open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            ::dup2(devNull, STDIN_FILENO);
            ::dup2(devNull, STDERR_FILENO);
        }
        rlimit cpu{static_cast<rlim_t>(o.cpuSeconds), static_cast<rlim_t>(o.cpuSeconds + 1)};
        ::setrlimit(RLIMIT_CPU, &cpu);
#if !defined(__SANITIZE_ADDRESS__)
        rlimit mem{static_cast<rlim_t>(o.memoryBytes), static_cast<rlim_t>(o.memoryBytes)};
        ::setrlimit(RLIMIT_AS, &mem);
#endif
        rlimit core{0, 0};
        ::setrlimit(RLIMIT_CORE, &core);
        const char* argv[] = {o.binary.c_str(), "--verify", file.c_str(), nullptr};
        const char* envp[] = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0", nullptr};
        ::execve(o.binary.c_str(), const_cast<char* const*>(argv), const_cast<char* const*>(envp));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(o.timeoutMs);
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            r.timedOut = true;
            break;
        }
        pollfd p{pipeFds[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) continue;  // the deadline check above ends it
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the child closed its output
        if (r.out.size() < 64 * 1024) r.out.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
    if (r.timedOut) ::kill(pid, SIGKILL);
    while (::waitpid(pid, &r.status, 0) < 0 && errno == EINTR) {
    }
    if (!r.timedOut && WIFEXITED(r.status) == 0 && WIFSIGNALED(r.status) == 0) r.status = -1;
    return r;
}

// What the game binary's line says: the outcome for an upload of `claimedScore` in `mode`.
VerifyOutcome interpret(const nlohmann::json& line, int code, const std::string& mode, std::int64_t claimedScore) {
    if (code == 3) return {"unverified", -1, "recorded by another build", line.value("build", ""), false};
    if (code == 2) return unreadable("unreadable recording: " + line.value("error", std::string("?")));
    if (code != 0) return unverified("the game binary failed (exit " + std::to_string(code) + ")");
    VerifyOutcome out;
    out.build = line.value("build", "");
    out.replayedScore = line.value("score", std::int64_t{-1});
    if (line.value("mode", "") != mode)
        return {"rejected", out.replayedScore, "a game of another mode", out.build, false};
    if (line.value("claimed_score", std::int64_t{-1}) != claimedScore)
        return {"rejected", out.replayedScore, "the recording claims another score", out.build, false};
    if (line.value("consistent", false) != true)
        return {"rejected", out.replayedScore, "replays to another score", out.build, false};
    out.status = "verified";
    return out;
}

}  // namespace

VerifyOutcome verifyRecording(const VerifierOptions& o, const std::string& recording, const std::string& mode,
                              std::int64_t claimedScore) {
    if (o.binary.empty()) return unverified("verification is off");
    if (recording.size() > o.maxRecordingBytes) return unreadable("recording too large");
    TempFile file(recording);
    if (file.path.empty()) return unverified("cannot write the recording");
    const ChildResult child = runChild(o, file.path);
    if (child.timedOut) return unverified("took too long");
    if (child.status < 0) return unverified("cannot start the game binary");
    if (WIFSIGNALED(child.status)) return unverified("stopped by signal " + std::to_string(WTERMSIG(child.status)));
    const int code = WEXITSTATUS(child.status);
    const auto line = nlohmann::json::parse(child.out, nullptr, false);
    if (line.is_discarded() || !line.is_object()) return unverified("no answer from the game binary");
    try {
        return interpret(line, code, mode, claimedScore);
    } catch (const nlohmann::json::exception&) {
        return unverified("an answer of the game binary out of shape");
    }
}

Verifier::Verifier(VerifierOptions options) : options_(std::move(options)) {
    if (enabled()) pool_ = std::make_unique<WorkPool>(options_.workers, options_.maxQueued, options_.queueDeadlineMs);
}

Verifier::~Verifier() = default;

bool Verifier::submit(std::string recording, std::string mode, std::int64_t claimedScore,
                      std::function<void(VerifyOutcome)> done) {
    if (!pool_) {
        done(unverified("verification is off"));
        return false;
    }
    auto shared = std::make_shared<std::function<void(VerifyOutcome)>>(std::move(done));
    WorkPool::Job job;
    job.run = [this, recording = std::move(recording), mode = std::move(mode), claimedScore, shared] {
        (*shared)(verifyRecording(options_, recording, mode, claimedScore));
    };
    job.late = [shared] { (*shared)(unverified("busy")); };
    if (pool_->post(std::move(job))) return true;
    (*shared)(unverified("busy"));
    return false;
}

}  // namespace quillow::server
