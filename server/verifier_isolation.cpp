#include "server/verifier_isolation.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/seccomp.h>
#include <pwd.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillow::server {

namespace {

// The steps in the order the child takes them; a failing step reports its number.
enum Step : unsigned char {
    kLimits = 1,
    kNetwork,
    kUserNetwork,
    kGroups,
    kUser,
    kNoNewPrivileges,
    kSeccomp,
};

const char* stepName(int step) {
    switch (step) {
        case kLimits:
            return "the resource limits";
        case kNetwork:
            return "a network namespace of its own";
        case kUserNetwork:
            return "a user and network namespace of its own";
        case kGroups:
        case kUser:
            return "a user of its own";
        case kNoNewPrivileges:
            return "no new privileges";
        case kSeccomp:
            return "the seccomp filter";
        default:
            return "?";
    }
}

bool lookUpUser(const std::string& name, uid_t& uid, gid_t& gid) {
    passwd pw{}, *found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwnam_r(name.c_str(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
    uid = found->pw_uid;
    gid = found->pw_gid;
    return uid != 0;
}

// A user and group id in the range kept for ids made on the fly (61184-65519), with no account
// and no group of that number.
bool freeUid(uid_t& uid) {
    // Counted from a place of this server's own, so that two servers on a machine seldom share one.
    constexpr uid_t kFirst = 61184, kCount = 65519 - kFirst + 1;
    const auto start = static_cast<uid_t>(::getpid()) % kCount;
    for (uid_t i = 0; i < kCount; ++i) {
        const uid_t id = kFirst + (start + i) % kCount;
        passwd pw{}, *found = nullptr;
        group gr{}, *foundGroup = nullptr;
        std::vector<char> buffer(16384);
        if (::getpwuid_r(id, &pw, buffer.data(), buffer.size(), &found) != 0 || found) continue;
        if (::getgrgid_r(static_cast<gid_t>(id), &gr, buffer.data(), buffer.size(), &foundGroup) != 0 || foundGroup)
            continue;
        uid = id;
        return true;
    }
    return false;
}

// Starts `binary --verify-stream` with empty input under `iso`: 0 when it ran and ended cleanly,
// the step that failed in the child, or -1 when the game binary itself failed (exit status in `status`).
int tryOnce(const std::string& binary, const Isolation& iso, int& status) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return -1;
    const char* argv[] = {binary.c_str(), "--verify-stream", nullptr};
    const char* envp[] = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0", nullptr};
    sigset_t none;
    sigemptyset(&none);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return -1;
    }
    if (pid == 0) {
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int devNull = ::open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            ::dup2(devNull, STDIN_FILENO);
            ::dup2(devNull, STDOUT_FILENO);
            ::dup2(devNull, STDERR_FILENO);
        }
        const int failed = iso.applyInChild();
        if (failed != 0) {
            const unsigned char code = static_cast<unsigned char>(failed);
            (void)!::write(report[1], &code, 1);
            ::_exit(125);
        }
        ::execve(binary.c_str(), const_cast<char* const*>(argv), const_cast<char* const*>(envp));
        ::_exit(127);
    }
    ::close(report[1]);
    unsigned char code = 0;
    ssize_t n;
    while ((n = ::read(report[0], &code, 1)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (n == 1) return code;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

std::string describeStatus(int status) {
    if (WIFSIGNALED(status)) return "stopped by signal " + std::to_string(WTERMSIG(status));
    return "exit " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

std::string Isolation::summary() const {
    std::string s = "verifier isolation:";
    for (size_t i = 0; i < applied.size(); ++i) s += (i ? ", " : " ") + applied[i];
    if (applied.empty()) s += " none";
    for (const auto& m : missing) s += "; NOT applied: " + m;
    return s;
}

Isolation Isolation::probe(const std::string& binary, const std::string& user, int workers) {
    Isolation iso;
    iso.active = true;
    const bool root = ::geteuid() == 0;
    if (root) {
        iso.newNetwork = true;
        const std::string name = user.empty() ? "quillow-verifier" : user;
        if (lookUpUser(name, iso.uid, iso.gid)) {
            iso.switchUser = true;
            iso.userName = name;
        } else if (user.empty() && freeUid(iso.uid)) {
            // No account made for it: a user id no account and no file has (not nobody, whose
            // processes, often a database's, the verifier would share).
            iso.gid = static_cast<gid_t>(iso.uid);
            iso.switchUser = true;
            iso.userName = "an unused id";
        } else {
            iso.missing.push_back("a user of its own (no account " + name + ")");
        }
    } else {
        iso.newUserNetwork = true;
        iso.missing.push_back("a user of its own (the server does not run as root)");
    }
    // It counts every process of the user: only a user of the verifiers' own can be held to a few.
    // An account may serve several servers; an id of its own serves this one.
    iso.limitProcesses = iso.switchUser;
    iso.maxProcesses = static_cast<rlim_t>((iso.userName == "an unused id" ? 8 : 64) + 2 * std::max(1, workers));
    iso.noNewPrivileges = true;
    std::string filterError;
    iso.seccomp = verifierSeccompFilter(filterError);
    if (iso.seccomp.empty()) iso.missing.push_back("the seccomp filter (" + filterError + ")");

    // Drop what this machine refuses, one step at a time, until the game binary runs.
    for (int attempt = 0; attempt < 8; ++attempt) {
        int status = 0;
        const int failed = tryOnce(binary, iso, status);
        if (failed == 0) break;
        std::string why;
        if (failed > 0) {
            why = std::string(stepName(failed)) + " (" + std::strerror(EPERM) + " or unsupported here)";
        }
        if (failed == kNetwork) {
            iso.newNetwork = false;
        } else if (failed == kUserNetwork) {
            iso.newUserNetwork = false;
        } else if (failed == kGroups || failed == kUser) {
            iso.switchUser = iso.limitProcesses = false;
        } else if (failed == kNoNewPrivileges) {
            iso.noNewPrivileges = false;
            iso.seccomp.clear();  // needs it
        } else if (failed == kSeccomp) {
            iso.seccomp.clear();
        } else if (iso.switchUser && !iso.seccomp.empty() && [&] {
                       // Which of the two: the filter alone, as the server's user?
                       Isolation filterOnly = iso;
                       filterOnly.switchUser = filterOnly.limitProcesses = false;
                       int ignored = 0;
                       return tryOnce(binary, filterOnly, ignored) != 0;
                   }()) {
            why = "the seccomp filter (the game binary failed under it: " + describeStatus(status) + ")";
            iso.seccomp.clear();
        } else if (iso.switchUser) {
            // The binary ran but failed: most likely its files are not readable by that user.
            why = "a user of its own (the game binary failed as " + iso.userName + ": " + describeStatus(status) +
                  "; can it read the binary and its assets?)";
            iso.switchUser = iso.limitProcesses = false;
        } else if (!iso.seccomp.empty()) {
            why = "the seccomp filter (the game binary failed under it: " + describeStatus(status) + ")";
            iso.seccomp.clear();
        } else {
            break;  // the binary fails without any wall: its own problem, told when it verifies
        }
        if (!why.empty()) iso.missing.push_back(why);
    }
    if (!iso.limitProcesses)
        iso.missing.push_back(
            "RLIMIT_NPROC (without a user of its own it would count the server's processes; the "
            "filter refuses new processes all the same)");
    if (iso.switchUser) iso.applied.push_back("user " + iso.userName + " (uid " + std::to_string(iso.uid) + ")");
    if (iso.newNetwork || iso.newUserNetwork) iso.applied.push_back("no network (a namespace of its own)");
    iso.applied.push_back("RLIMIT_FSIZE 0");
    if (iso.limitProcesses) iso.applied.push_back("RLIMIT_NPROC " + std::to_string(iso.maxProcesses));
    if (iso.noNewPrivileges) iso.applied.push_back("no new privileges");
    if (!iso.seccomp.empty()) iso.applied.push_back("seccomp filter");
    return iso;
}

int Isolation::applyInChild() const {
    if (!active) return 0;
    const rlimit noFiles{0, 0};
    if (::setrlimit(RLIMIT_FSIZE, &noFiles) != 0) return kLimits;
    if (limitProcesses) {
        const rlimit procs{maxProcesses, maxProcesses};
        if (::setrlimit(RLIMIT_NPROC, &procs) != 0) return kLimits;
    }
    if (newNetwork && ::unshare(CLONE_NEWNET) != 0) return kNetwork;
    if (newUserNetwork && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return kUserNetwork;
    if (switchUser) {
        if (::setgroups(0, nullptr) != 0) return kGroups;
        if (::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) return kUser;
        if (::getuid() != uid || ::geteuid() != uid) return kUser;
    }
    if (noNewPrivileges && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return kNoNewPrivileges;
    if (!seccomp.empty()) {
        sock_fprog prog{static_cast<unsigned short>(seccomp.size()), const_cast<sock_filter*>(seccomp.data())};
        if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog, 0, 0) != 0) return kSeccomp;
    }
    return 0;
}

std::vector<sock_filter> verifierSeccompFilter(std::string& error) {
    scmp_filter_ctx ctx = ::seccomp_init(SCMP_ACT_ERRNO(EPERM));
    if (!ctx) return error = "libseccomp could not start", std::vector<sock_filter>{};
    // What the game binary does from its exec to its last answer, headless and unwatched: load
    // itself, read its assets, replay in memory, and talk over the standard input and output it
    // was given. Names unknown on this architecture are skipped.
    static const char* const kAllowed[] = {
        // descriptors it has or opens for reading
        "read", "readv", "pread64", "preadv", "write", "writev", "close", "close_range", "lseek", "_llseek", "fstat",
        "fstat64", "newfstatat", "fstatat64", "stat", "stat64", "lstat", "lstat64", "statx", "access", "faccessat",
        "faccessat2", "getdents", "getdents64", "getcwd", "readlink", "readlinkat", "fcntl", "fcntl64", "dup", "dup2",
        "dup3", "pipe", "pipe2", "poll", "ppoll", "select", "pselect6", "recvfrom", "recvmsg", "sendto", "sendmsg",
        "shutdown", "fadvise64",
        // the replay's scratch folder (empty: the replayed profile stays in memory)
        "mkdir", "mkdirat", "rmdir",
        // memory
        "brk", "mmap", "mmap2", "munmap", "mremap", "mprotect", "madvise", "membarrier",
        // signals, threads, time
        "rt_sigaction", "rt_sigprocmask", "rt_sigreturn", "sigaltstack", "futex", "set_robust_list", "get_robust_list",
        "set_tid_address", "rseq", "sched_yield", "sched_getaffinity", "clock_gettime", "clock_getres",
        "clock_nanosleep", "nanosleep", "gettimeofday", "time",
        // who and where it is, its limits
        "getpid", "gettid", "getppid", "getuid", "geteuid", "getgid", "getegid", "getresuid", "getresgid", "getgroups",
        "getpgrp", "getpgid", "getsid", "uname", "sysinfo", "getrandom", "prlimit64", "getrlimit", "setrlimit",
        "getrusage", "prctl", "arch_prctl",
        // its own start and end
        "execve", "exit", "exit_group"};
    bool ok = true;
    for (const char* name : kAllowed) {
        const int nr = ::seccomp_syscall_resolve_name(name);
        if (nr == __NR_SCMP_ERROR) continue;
        ok = ok && ::seccomp_rule_add(ctx, SCMP_ACT_ALLOW, nr, 0) == 0;
    }
    // Files open for reading only: no descriptor it opens can write anything.
    // (The C library's O_TMPFILE holds O_DIRECTORY too; its own bit is 020000000.)
    constexpr scmp_datum_t kTmpFile = 020000000;
    const scmp_datum_t writes = O_ACCMODE | O_CREAT | O_TRUNC | O_APPEND | kTmpFile;
    ok =
        ok && ::seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(openat), 1, SCMP_A2(SCMP_CMP_MASKED_EQ, writes, 0)) == 0;
    if (::seccomp_syscall_resolve_name("open") != __NR_SCMP_ERROR)
        ok = ok &&
             ::seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(open), 1, SCMP_A1(SCMP_CMP_MASKED_EQ, writes, 0)) == 0;
    // Asking whether a descriptor is a terminal, nothing more of ioctl.
    ok = ok && ::seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(ioctl), 1, SCMP_A1(SCMP_CMP_EQ, TCGETS)) == 0;
    // Threads, never processes; the newer calls answer "not here" so that the C library falls back.
    ok = ok && ::seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(clone), 1,
                                  SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)) == 0;
    ok = ok && ::seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0;
    ok = ok && ::seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(openat2), 0) == 0;
    std::vector<sock_filter> program;
    int fds[2] = {-1, -1};
    if (ok && ::pipe(fds) == 0) {
        // Small (a few hundred instructions), well within a pipe's buffer.
        if (::seccomp_export_bpf(ctx, fds[1]) == 0) {
            ::close(fds[1]);
            fds[1] = -1;
            std::string bytes;
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
            program.resize(bytes.size() / sizeof(sock_filter));
            std::memcpy(program.data(), bytes.data(), program.size() * sizeof(sock_filter));
        }
        if (fds[1] >= 0) ::close(fds[1]);
        ::close(fds[0]);
    }
    ::seccomp_release(ctx);
    if (program.empty()) error = "libseccomp could not make the filter";
    return program;
}

}  // namespace quillow::server
