#pragma once
// Password hashes (libsodium's Argon2id) computed in small helper processes of their own. Each
// hash maps, fills and unmaps tens of MiB; done in the server's own address space, the kernel's
// lock on its memory map is then held long enough on a busy machine (hundreds of milliseconds) to
// stall every other thread that faults in a page or grows its heap, so rank counts answered on the
// I/O threads came late whenever logins ran. A helper has an address space of its own.
#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace quillow::server {

class PasswordHasher {
public:
    // `helpers` processes (at least one), each hashing one password at a time at the given cost.
    PasswordHasher(int helpers, unsigned long long ops, std::size_t memory);
    ~PasswordHasher();
    PasswordHasher(const PasswordHasher&) = delete;
    PasswordHasher& operator=(const PasswordHasher&) = delete;

    // The encoded hash (it carries its own salt and cost). Throws std::runtime_error on failure.
    std::string hash(const std::string& password);
    bool verify(const std::string& encodedHash, const std::string& password);

private:
    struct Helper {
        int fd = -1;
        pid_t pid = -1;
    };
    Helper spawn() const;
    static void stop(Helper& helper);
    // Sends one request to a free helper and reads its answer; a helper that died is started again
    // once, and if that fails too the work is done here instead.
    std::string ask(char op, const std::string& password, const std::string& encodedHash);
    std::string local(char op, const std::string& password, const std::string& encodedHash) const;

    unsigned long long ops_;
    std::size_t memory_;
    std::mutex mutex_;
    std::condition_variable free_;
    std::vector<Helper> idle_;
    int alive_ = 0;  // helpers idle or at work
};

}  // namespace quillow::server
