#include "server/verifier.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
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
ChildResult runChild(const VerifierOptions& o, const Isolation& iso, const std::string& file) {
    ChildResult r;
    const std::string cpuSeconds = std::to_string(o.cpuSeconds);
    const char* cpuText = cpuSeconds.c_str();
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
        if (iso.applyInChild() != 0) ::_exit(126);
        const char* argv[] = {o.binary.c_str(), "--verify", file.c_str(), "--verify-cpu", cpuText, nullptr};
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
    // Refused before or after replaying: a start the game cannot produce, input no person makes.
    if (const auto refused = line.find("refused"); refused != line.end() && refused->is_string()) {
        // The bot's games are no player's cheat: kept, never ranked as verified.
        if (line.value("bot", false) == true)
            return {"unverified", -1, refused->get<std::string>(), line.value("build", ""), false};
        return {"rejected", line.value("score", std::int64_t{-1}), refused->get<std::string>(), line.value("build", ""),
                false};
    }
    const auto is = [&line](const char* key, bool (nlohmann::json::*kind)() const noexcept) {
        const auto it = line.find(key);
        return it != line.end() && ((*it).*kind)();
    };
    if (!is("mode", &nlohmann::json::is_string) || !is("score", &nlohmann::json::is_number_integer) ||
        !is("claimed_score", &nlohmann::json::is_number_integer) || !is("consistent", &nlohmann::json::is_boolean))
        return unverified("an answer of the game binary out of shape");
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
    if (const auto end = line.find("end"); end != line.end() && end->is_object()) out.endProfile = end->dump();
    return out;
}

// What a stream answer's line means, as --verify's exit code would say it.
int codeOf(const nlohmann::json& line) {
    if (!line.contains("error")) return 0;
    return line["error"] == "unknown build" ? 3 : 2;
}

VerifyOutcome fromLine(const std::string& text, int code, const std::string& mode, std::int64_t claimedScore) {
    const auto line = nlohmann::json::parse(text, nullptr, false);
    if (line.is_discarded() || !line.is_object()) return unverified("no answer from the game binary");
    try {
        return interpret(line, code < 0 ? codeOf(line) : code, mode, claimedScore);
    } catch (const nlohmann::json::exception&) {
        return unverified("an answer of the game binary out of shape");
    }
}

// A single verification's walls: found once per game binary and logged then.
const Isolation& isolationFor(const VerifierOptions& o) {
    static std::mutex mutex;
    static std::map<std::string, Isolation> found;
    std::lock_guard lock(mutex);
    const std::string key = o.binary + "\n" + o.user + (o.isolate ? "" : "\noff");
    auto it = found.find(key);
    if (it == found.end()) {
        Isolation iso;
        if (o.isolate) {
            iso = Isolation::probe(o.binary, o.user, 1);
            std::cerr << "quillow-server: " << iso.summary() << "\n";
        }
        it = found.emplace(key, std::move(iso)).first;
    }
    return it->second;
}

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

}  // namespace

// A `quillow --verify-stream` process, talked to over a socket pair on its standard input and
// output. One thread at a time uses it.
class Verifier::Process {
public:
    Process(const VerifierOptions& o, const Isolation& iso, std::atomic<int>& started)
        : o_(o), iso_(iso), started_(started) {}
    ~Process() { stop(); }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    VerifyOutcome verify(const std::string& recording, const std::string& mode, std::int64_t claimedScore) {
        // An idle process has nothing to say: if it does, or has gone, a fresh one takes the job.
        if (pid_ > 0 && !quiet()) kill();
        if (pid_ <= 0 && !start()) return unverified("cannot start the game binary");
        const auto end = Clock::now() + std::chrono::milliseconds(o_.timeoutMs);
        const std::string frame = std::to_string(recording.size()) + "\n";
        std::string line;
        const Io sent = sendAll(frame, end) == Io::ok ? sendAll(recording, end) : Io::failed;
        const Io got = sent == Io::ok ? readLine(line, end) : sent;
        if (got == Io::late) {
            kill();
            return unverified("took too long");
        }
        if (got == Io::failed) return ended();
        if (got == Io::garbage) {
            kill();
            return unverified("an answer of the game binary out of shape");
        }
        // A process that refused the frame, or answered something that is no answer, is out of
        // step with its input: it is not asked again.
        if (line.find("\"bad frame") != std::string::npos) {
            kill();
            return unverified("the game binary refused the recording's frame");
        }
        VerifyOutcome out = fromLine(line, -1, mode, claimedScore);
        if (out.reason.rfind("no answer", 0) == 0 || out.reason.rfind("an answer", 0) == 0) kill();
        if (++jobs_ >= o_.jobsPerProcess) stop();
        return out;
    }

private:
    enum class Io { ok, late, failed, garbage };

    bool start() {
        std::error_code ec;
        std::string folder = (std::filesystem::temp_directory_path(ec) / "quillow-verifier-XXXXXX").string();
        if (ec || !::mkdtemp(folder.data())) return false;
        // Its scratch space, the one folder it may make folders in.
        if (iso_.switchUser && ::chown(folder.c_str(), iso_.uid, iso_.gid) != 0) {
            std::filesystem::remove_all(folder, ec);
            return false;
        }
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            std::filesystem::remove_all(folder, ec);
            return false;
        }
        // Everything the child needs is made before the fork: after it, only async-signal-safe calls.
        const std::string cpu = std::to_string(o_.cpuSeconds);
        const std::string tmp = "TMPDIR=" + folder;
        const char* argv[] = {o_.binary.c_str(), "--verify-stream", "--verify-cpu", cpu.c_str(), nullptr};
        const char* envp[] = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0",
                              tmp.c_str(), nullptr};
        const rlimit mem{static_cast<rlim_t>(o_.memoryBytes), static_cast<rlim_t>(o_.memoryBytes)};
        const rlimit core{0, 0};
        sigset_t noSignals;
        sigemptyset(&noSignals);
        const pid_t pid = ::fork();
        if (pid < 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            std::filesystem::remove_all(folder, ec);
            return false;
        }
        if (pid == 0) {
            ::setpgid(0, 0);  // killed as a group: nothing it might start outlives it
            // The server blocks SIGINT and SIGTERM in its threads for its own sigwait; the mask
            // would outlive the exec, and the verifier should stop on them like any program.
            ::sigprocmask(SIG_SETMASK, &noSignals, nullptr);
            ::dup2(fds[1], STDIN_FILENO);
            ::dup2(fds[1], STDOUT_FILENO);
            const int devNull = ::open("/dev/null", O_WRONLY);
            if (devNull >= 0) ::dup2(devNull, STDERR_FILENO);
            // The server's other descriptors (client connections, the database) stay out of it:
            // a long-lived child holding a client's socket would keep that connection open.
            ::close_range(3, ~0U, 0);
#if !defined(__SANITIZE_ADDRESS__)
            ::setrlimit(RLIMIT_AS, &mem);
#endif
            ::setrlimit(RLIMIT_CORE, &core);
            if (iso_.applyInChild() != 0) ::_exit(126);  // never without its walls
            ::execve(o_.binary.c_str(), const_cast<char* const*>(argv), const_cast<char* const*>(envp));
            ::_exit(127);
        }
        (void)mem;
        ::setpgid(pid, pid);  // as the child does: whichever comes first
        ::close(fds[1]);
        pid_ = pid;
        fd_ = fds[0];
        folder_ = folder;
        jobs_ = 0;
        pending_.clear();
        ++started_;
        return true;
    }

    // Nothing to read and not hung up.
    bool quiet() const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    }

    Io sendAll(const std::string& bytes, Clock::time_point end) {
        size_t done = 0;
        while (done < bytes.size()) {
            pollfd p{fd_, POLLOUT, 0};
            const int ready = ::poll(&p, 1, msLeft(end));
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) return Io::late;
            if (ready < 0 || (p.revents & (POLLERR | POLLHUP)) != 0) return Io::failed;
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) return Io::failed;
            done += static_cast<size_t>(n);
        }
        return Io::ok;
    }

    // One line, and nothing after it: the process answers each recording with exactly one line.
    Io readLine(std::string& line, Clock::time_point end) {
        constexpr size_t kMaxLine = 64 * 1024;
        char buffer[4096];
        for (;;) {
            const auto newline = pending_.find('\n');
            if (newline != std::string::npos) {
                if (newline + 1 != pending_.size()) return Io::garbage;
                line = pending_.substr(0, newline);
                pending_.clear();
                return Io::ok;
            }
            if (pending_.size() > kMaxLine) return Io::garbage;
            pollfd p{fd_, POLLIN, 0};
            const int ready = ::poll(&p, 1, msLeft(end));
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) return Io::late;
            if (ready < 0) return Io::failed;
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) return Io::failed;
            pending_.append(buffer, static_cast<size_t>(n));
        }
    }

    // The process went away in the middle of a job: what stopped it.
    VerifyOutcome ended() {
        const int status = reap(1000);
        if (status < 0) return unverified("the game binary stopped answering");
        if (WIFSIGNALED(status)) {
            if (WTERMSIG(status) == SIGXCPU) return unverified("reached its CPU limit");
            return unverified("stopped by signal " + std::to_string(WTERMSIG(status)));
        }
        return unverified("the game binary failed (exit " + std::to_string(WEXITSTATUS(status)) + ")");
    }

    // Closes the process's input and waits up to `graceMs` for it to end, then kills it; its
    // status, or -1. Its temp folder goes with it.
    int reap(int graceMs) {
        if (pid_ <= 0) return -1;
        ::shutdown(fd_, SHUT_WR);
        int status = 0;
        pid_t done = 0;
        for (int waited = 0;; waited += 5) {
            done = ::waitpid(pid_, &status, WNOHANG);
            if (done != 0 && !(done < 0 && errno == EINTR)) break;
            if (waited >= graceMs) {
                signalAll(SIGKILL);
                while ((done = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
                }
                break;
            }
            ::usleep(5000);
        }
        ::close(fd_);
        fd_ = -1;
        pid_ = -1;
        pending_.clear();
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
        return done > 0 ? status : -1;
    }

    void signalAll(int signal) const {
        ::kill(-pid_, signal);
        ::kill(pid_, signal);
    }
    void kill() {
        if (pid_ > 0) signalAll(SIGKILL);
        reap(0);
    }
    void stop() { reap(2000); }

    const VerifierOptions& o_;
    const Isolation& iso_;
    std::atomic<int>& started_;
    pid_t pid_ = -1;
    int fd_ = -1;
    int jobs_ = 0;
    std::string folder_;
    std::string pending_;
};

VerifyOutcome verifyRecording(const VerifierOptions& o, const std::string& recording, const std::string& mode,
                              std::int64_t claimedScore) {
    if (o.binary.empty()) return unverified("verification is off");
    if (recording.size() > o.maxRecordingBytes) return unreadable("recording too large");
    TempFile file(recording);
    if (file.path.empty()) return unverified("cannot write the recording");
    const Isolation& iso = isolationFor(o);
    if (iso.switchUser && ::chown(file.path.c_str(), iso.uid, iso.gid) != 0)
        return unverified("cannot hand the recording to the verifier's user");
    const ChildResult child = runChild(o, iso, file.path);
    if (child.timedOut) return unverified("took too long");
    if (child.status < 0) return unverified("cannot start the game binary");
    if (WIFSIGNALED(child.status)) return unverified("stopped by signal " + std::to_string(WTERMSIG(child.status)));
    return fromLine(child.out, WEXITSTATUS(child.status), mode, claimedScore);
}

Verifier::Verifier(VerifierOptions options) : options_(std::move(options)) {
    if (!enabled()) return;
    const int workers = std::max(1, options_.workers);
    if (options_.isolate) {
        isolation_ = Isolation::probe(options_.binary, options_.user, workers);
        std::cerr << "quillow-server: " << isolation_.summary() << "\n";
    }
    for (int i = 0; i < workers; ++i) idle_.push_back(std::make_unique<Process>(options_, isolation_, started_));
    pool_ = std::make_unique<WorkPool>(workers, options_.maxQueued, options_.queueDeadlineMs);
}

Verifier::~Verifier() {
    pool_.reset();  // finishes the queued verifications first
    idle_.clear();
}

int Verifier::processesStarted() const { return started_; }

// There are as many processes as pool threads, so a running job always finds one.
std::unique_ptr<Verifier::Process> Verifier::takeProcess() {
    std::lock_guard lock(mutex_);
    auto p = std::move(idle_.back());
    idle_.pop_back();
    return p;
}

void Verifier::giveBack(std::unique_ptr<Process> p) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(p));
}

void Verifier::release(const std::string& address) {
    if (address.empty()) return;
    std::lock_guard lock(mutex_);
    inFlight_.erase(address);
}

bool Verifier::submit(std::string recording, std::string mode, std::int64_t claimedScore, std::string address,
                      std::function<void(VerifyOutcome)> done) {
    if (!pool_) {
        done(unverified("verification is off"));
        return false;
    }
    if (recording.size() > options_.maxRecordingBytes) {
        done(unreadable("recording too large"));
        return false;
    }
    if (!address.empty()) {
        std::lock_guard lock(mutex_);
        if (!inFlight_.insert(address).second) {
            VerifyOutcome out = unverified("a verification of this address is in progress");
            out.retryLater = true;
            done(std::move(out));
            return false;
        }
    }
    // The address is free again before its answer goes out, so a client may send the next at once.
    auto shared = std::make_shared<std::function<void(VerifyOutcome)>>(std::move(done));
    WorkPool::Job job;
    job.run = [this, recording = std::move(recording), mode = std::move(mode), claimedScore, address, shared] {
        auto process = takeProcess();
        VerifyOutcome out = process->verify(recording, mode, claimedScore);
        giveBack(std::move(process));
        release(address);
        (*shared)(std::move(out));
    };
    job.late = [this, address, shared] {
        release(address);
        (*shared)(unverified("busy"));
    };
    if (pool_->post(std::move(job))) return true;
    release(address);
    (*shared)(unverified("busy"));
    return false;
}

}  // namespace quillow::server
