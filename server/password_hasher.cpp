/*
 * Hashes and checks passwords in forked helpers, each reached over a socket pair. A caller takes a
 * helper off idle_ under the mutex, talks to it with the lock released, then puts it back and
 * wakes the waiters, so requests of two callers never mix on one socket. A request is an op byte
 * and two length-prefixed texts, the reply one text. Where no helper can answer, the same work()
 * runs in the calling process.
 */
#include "server/password_hasher.h"

#include <signal.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace quillow::server {
namespace {

bool readAll(int fd, void* data, std::size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        // A read of 0 means the other end has closed, which counts as failure even when part of
        // the data has come.
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a dead helper into an error instead of SIGPIPE, so ask()
        // can start another.
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Texts travel as a 32-bit length and their bytes.
bool writeText(int fd, const std::string& text) {
    auto size = static_cast<std::uint32_t>(text.size());
    return writeAll(fd, &size, sizeof size) && writeAll(fd, text.data(), text.size());
}

bool readText(int fd, std::string& text, std::uint32_t cap) {
    std::uint32_t size = 0;
    // The length is checked before resize, so a garbled one does not allocate up to 4 GiB.
    if (!readAll(fd, &size, sizeof size) || size > cap) return false;
    text.resize(size);
    return readAll(fd, text.data(), size);
}

constexpr std::uint32_t kMaxText = 64 * 1024;

// 'H': the hash of a password; 'V': "1" when the password matches the hash, else "0".
std::string work(char op, const std::string& password, const std::string& encodedHash, unsigned long long ops,
                 std::size_t memory) {
    if (op == 'H') {
        char out[crypto_pwhash_STRBYTES];
        // An empty string stands for failure, as no encoded hash is empty; hash() turns it into an
        // exception.
        if (crypto_pwhash_str(out, password.data(), password.size(), ops, memory) != 0) return "";
        return out;
    }
    // Salt and cost are read from encodedHash, so hashes made at another cost still verify; ops
    // and memory play no part here.
    return crypto_pwhash_str_verify(encodedHash.c_str(), password.data(), password.size()) == 0 ? "1" : "0";
}

// The helper's whole life: one request at a time until the server closes its end.
[[noreturn]] void serve(int fd, unsigned long long ops, std::size_t memory) {
    for (;;) {
        char op = 0;
        std::string password, encodedHash;
        // _exit skips the exit handlers and stream buffers copied from the server, which are not
        // the child's to run or flush.
        if (!readAll(fd, &op, 1) || !readText(fd, password, kMaxText) || !readText(fd, encodedHash, kMaxText)) _exit(0);
        if (!writeText(fd, work(op, password, encodedHash, ops, memory))) _exit(0);
    }
}

}  // namespace

PasswordHasher::PasswordHasher(int helpers, unsigned long long ops, std::size_t memory) : ops_(ops), memory_(memory) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
    for (int i = 0; i < std::max(1, helpers); ++i) {
        Helper h = spawn();
        // A helper that does not start is left out; with none at all alive_ is 0 and ask() works
        // locally.
        if (h.fd >= 0) idle_.push_back(h);
    }
    alive_ = static_cast<int>(idle_.size());
}

PasswordHasher::~PasswordHasher() {
    std::lock_guard lock(mutex_);
    for (auto& h : idle_) stop(h);
}

PasswordHasher::Helper PasswordHasher::spawn() const {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return {};
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pair[0]);
        ::close(pair[1]);
        return {};
    }
    if (pid == 0) {
        // Only this thread lives on in the child. It keeps its socket alone (no listening socket,
        // no database file) and uses nothing but libsodium, malloc and its socket.
        int fd = pair[1] == 3 ? 3 : ::dup2(pair[1], 3);
        // The socket is now descriptor 3, so closing everything from 4 up leaves it and the
        // standard streams. A copy of pair[0] must not stay open here, or the child would never
        // read end of file when the server closes its end.
        if (fd != 3) _exit(1);
        ::syscall(SYS_close_range, 4U, ~0U, 0U);
        serve(3, ops_, memory_);
    }
    ::close(pair[1]);
    return {pair[0], pid};
}

void PasswordHasher::stop(Helper& helper) {
    if (helper.fd >= 0) ::close(helper.fd);
    if (helper.pid > 0) {
        ::kill(helper.pid, SIGKILL);
        int status = 0;
        // Waiting for the killed child leaves no zombie; the loop repeats only when a signal
        // interrupts it.
        while (::waitpid(helper.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    helper = {};
}

std::string PasswordHasher::local(char op, const std::string& password, const std::string& encodedHash) const {
    return work(op, password, encodedHash, ops_, memory_);
}

std::string PasswordHasher::ask(char op, const std::string& password, const std::string& encodedHash) {
    Helper h;
    {
        std::unique_lock lock(mutex_);
        // The second condition matters when the last helper is lost: nobody would return one, and
        // the waiters would sleep for ever.
        free_.wait(lock, [this] { return !idle_.empty() || alive_ == 0; });
        if (idle_.empty()) {
            // No helper could be started at all: hash here rather than refuse every login.
            lock.unlock();
            return local(op, password, encodedHash);
        }
        h = idle_.back();
        idle_.pop_back();
    }
    std::string answer;
    bool ok = false;
    // The first round uses the helper as taken, the second a fresh one. Repeating the request is
    // harmless, since neither op changes anything stored.
    for (int attempt = 0; attempt < 2 && !ok; ++attempt) {
        if (attempt > 0) {
            stop(h);
            h = spawn();
            if (h.fd < 0) break;
        }
        ok = writeAll(h.fd, &op, 1) && writeText(h.fd, password) && writeText(h.fd, encodedHash) &&
             readText(h.fd, answer, kMaxText);
    }
    if (!ok) answer = local(op, password, encodedHash);
    {
        std::lock_guard lock(mutex_);
        // After a failed spawn() h.fd is -1, and the pool is one helper smaller from then on.
        if (h.fd >= 0)
            idle_.push_back(h);
        else
            --alive_;
    }
    // All are woken, because a fall of alive_ to 0 has to release every waiter, not just one.
    free_.notify_all();
    return answer;
}

std::string PasswordHasher::hash(const std::string& password) {
    std::string encoded = ask('H', password, "");
    if (encoded.empty()) throw std::runtime_error("password hashing failed (out of memory?)");
    return encoded;
}

bool PasswordHasher::verify(const std::string& encodedHash, const std::string& password) {
    return ask('V', password, encodedHash) == "1";
}

}  // namespace quillow::server
