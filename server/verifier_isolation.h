#pragma once
// The walls around a verifier process. A recording is anybody's file and the game binary replays
// it; should a recording ever take the replay over, the process it took can do nothing with it:
// it runs as a user of its own (when the server runs as root), in a network namespace of its own
// (no network at all), may write no file (RLIMIT_FSIZE 0, and no file opens for writing), start no
// process (RLIMIT_NPROC, no fork), gain no privilege (PR_SET_NO_NEW_PRIVS), and makes only the
// system calls a replay needs (a seccomp filter: reading its assets, memory, time, its own
// standard input and output).
//
// What can be applied depends on the machine (root, user namespaces, seccomp): `probe` finds out
// once, by starting the game binary under every wall it can, and says what it could not apply;
// every verifier process is then started with exactly those walls, or not at all.
#include <linux/filter.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace quillow::server {

struct Isolation {
    // What to apply in the child between fork and exec (nothing at all unless `active`).
    bool active = false;
    bool switchUser = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string userName;
    bool newNetwork = false;      // unshare(CLONE_NEWNET)
    bool newUserNetwork = false;  // unshare(CLONE_NEWUSER | CLONE_NEWNET): not root, no network either
    bool limitProcesses = false;  // RLIMIT_NPROC (only with a user of its own: it counts the user's processes)
    rlim_t maxProcesses = 0;
    bool noNewPrivileges = false;
    std::vector<sock_filter> seccomp;  // empty: none

    // The steps applied, and those that could not be, with why: logged once.
    std::vector<std::string> applied, missing;
    std::string summary() const;

    // Finds what this machine allows for `binary` (a game binary run as `binary --verify-stream`
    // with empty input must end with exit 0 under the walls). `user` is the account to switch to
    // when the server runs as root ("" = quillow-verifier if there is such an account, else a
    // user id no account has).
    static Isolation probe(const std::string& binary, const std::string& user, int workers);

    // In the child after fork: applies every step, async-signal-safe. 0 when all were applied,
    // else the number of the step that failed: the child must not exec then.
    int applyInChild() const;
};

// The system calls a replay needs (and the dynamic loader and start-up of the game binary), as a
// BPF program for the machine's architecture; everything else fails with EPERM. Empty when
// libseccomp cannot make one.
std::vector<sock_filter> verifierSeccompFilter(std::string& error);

}  // namespace quillow::server
