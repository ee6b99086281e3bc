// Score verification: recordings replayed by the game binary, in long-lived verifier processes
// with limits per verification, in a bounded pool fair between client addresses.
#include "server/verifier.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include "bot_game.h"
#include "server/config.h"

namespace fs = std::filesystem;
using quillow::server::Verifier;
using quillow::server::VerifierOptions;
using quillow::server::VerifyOutcome;
using quillow::server::verifyRecording;
using quillow::test::botGame;

namespace {

VerifierOptions options() {
    VerifierOptions o;
    o.binary = quillow::test::gameBinary();
    o.timeoutMs = 60'000;  // the sanitizers' build is slow; the limit has a test of its own
    o.cpuSeconds = 60;
    return o;
}

// One verification through the pool, waited for.
VerifyOutcome inPool(Verifier& pool, const std::string& recording, const std::string& mode, std::int64_t claimed,
                     const std::string& address = "") {
    std::promise<VerifyOutcome> answer;
    pool.submit(recording, mode, claimed, address, [&](VerifyOutcome out) { answer.set_value(std::move(out)); });
    return answer.get_future().get();
}

}  // namespace

// The same outcomes from one process per recording and from one long-lived process fed them all
// in turn: junk or another build's game in between changes nothing for the games after it.
TEST(Verifier, TellsVerifiedFromRejectedFromUnverified) {
    ASSERT_TRUE(fs::exists(options().binary)) << "build the quillow target first";
    const auto& game = botGame();
    ASSERT_GT(game.lengthFrames, 0u) << "the bot game did not end";
    const std::string genuine = quillow::encodeRecording(game);
    auto claimsMore = game;
    claimsMore.score += 25;
    auto otherBuild = game;
    otherBuild.build = "0123456789ab-Release";
    auto tenLives = game;
    tenLives.profile["myLives"] = 10;
    auto boostUnearned = game;
    boostUnearned.profile["boostLevelAvailable"] = 4;
    const struct {
        const char* name;
        std::string recording;
        std::string mode;
        std::int64_t claimed;
        const char* status;
        const char* reason;
        bool unreadable = false;  // an upload with it is refused, not stored
        bool replayed = true;
    } cases[] = {
        {"the game as played", genuine, "game-single", game.score, "verified", ""},
        {"an upload claiming more than its recording", genuine, "game-single", game.score + 1, "rejected",
         "claims another score"},
        {"a recording claiming more than it scores", quillow::encodeRecording(claimsMore), "game-single",
         claimsMore.score, "rejected", "replays to another score"},
        {"a standard game sent as a colour-mode score", genuine, "game-multi", game.score, "rejected", "another mode"},
        {"another build's game", quillow::encodeRecording(otherBuild), "game-single", game.score, "unverified",
         "another build"},
        {"bytes that are no recording", "QRPL\x01 and then nothing sensible", "game-single", 3, "unverified",
         "unreadable", true},
        {"a recording too large", std::string(300 * 1024, 'Q'), "game-single", 3, "unverified", "too large", true},
        // Once it overflowed the verifier's stack, and the games after it went unanswered.
        {"a start nested 100,000 deep", quillow::test::withDeepProfile(genuine, 100000), "game-single", game.score,
         "unverified", "nested more than 32 levels deep", true},
        {"the game started with ten lives", quillow::encodeRecording(tenLives), "game-single", game.score, "rejected",
         "a start the game cannot produce: myLives is 10", false, false},
        {"boost level 4 on a fresh profile", quillow::encodeRecording(boostUnearned), "game-single", game.score,
         "rejected", "a start the game cannot produce: boostLevelAvailable 4", false, false},
        {"the bot's own game", quillow::encodeRecording(quillow::test::markedBotGame()), "game-single", game.score,
         "unverified", "made by the built-in player"},
        {"the game as played, after all that", genuine, "game-single", game.score, "verified", ""},
    };
    auto o = options();
    o.workers = 1;
    o.jobsPerProcess = 4;
    Verifier pool(o);
    for (const auto& c : cases) {
        for (const bool alone : {true, false}) {
            const auto out = alone ? verifyRecording(o, c.recording, c.mode, c.claimed)
                                   : inPool(pool, c.recording, c.mode, c.claimed);
            const std::string how = std::string(c.name) + (alone ? " (a process of its own)" : " (in the pool)");
            EXPECT_EQ(out.status, c.status) << how << ": " << out.reason;
            EXPECT_NE(out.reason.find(c.reason), std::string::npos) << how << ": " << out.reason;
            EXPECT_EQ(out.unreadable, c.unreadable) << how;
            EXPECT_FALSE(out.retryLater) << how;
            if (std::string(c.status) != "unverified") {
                EXPECT_EQ(out.replayedScore, c.replayed ? game.score : -1) << how;
            }
        }
    }
    // Ten recordings reached a process (the one too large never does): the first two processes
    // served four each and were replaced, and nothing else cost a process.
    EXPECT_EQ(pool.processesStarted(), 3);
}

// Verifier processes that die, hang, or answer out of shape: the recording gets a clear outcome,
// the process is killed (no process and no scratch folder is left), and the next recording gets a
// fresh one. The misbehaving processes are small scripts standing in for a broken game binary.
TEST(Verifier, AProcessThatMisbehavesIsKilledAndReplaced) {
    std::string pattern = (fs::temp_directory_path() / "quillow-verifier-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    // The pool's scratch folders go here, where the test can see what is left.
    const char* tmp = std::getenv("TMPDIR");
    const std::optional<std::string> oldTmp = tmp ? std::optional<std::string>(tmp) : std::nullopt;
    ::setenv("TMPDIR", dir.c_str(), 1);
    const struct {
        const char* name;
        const char* script;  // after its process id is written down
        const char* reason;
    } cases[] = {
        {"hangs", "sleep 30", "took too long"},
        {"answers what is no answer", "read n; echo 'certainly not JSON'; sleep 30", "no answer"},
        {"answers twice", "read n; echo '{}'; echo '{}'; sleep 30", "out of shape"},
        {"answers an endless line", "read n; yes | tr -d '\\n'", "out of shape"},
        {"answers the wrong shape", "read n; echo '{\"score\":\"many\"}'; sleep 30", "out of shape"},
        {"dies", "read n; kill -SEGV $$", "signal 11"},
        {"is stopped at its CPU limit", "read n; kill -XCPU $$", "CPU limit"},
        {"exits", "exit 4", "exit 4"},
        // The server blocks SIGTERM in its threads (below, as its main does): not in its verifiers.
        {"stops on SIGTERM", "read n; kill -TERM $$; sleep 30", "signal 15"},
    };
    sigset_t term, before;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, &before);
    for (const auto& c : cases) {
        const fs::path pids = dir / "pids", script = dir / "verifier.sh";
        fs::remove(pids);
        std::ofstream(script) << "#!/bin/sh\necho $$ >> " << pids.string() << "\n" << c.script << "\n";
        fs::permissions(script, fs::perms::owner_all);
        auto o = options();
        o.binary = script.string();
        o.workers = 1;
        o.timeoutMs = 1500;
        o.isolate = false;  // the scripts write their process ids down and start sleep: no verifier may
        Verifier pool(o);
        for (int round = 0; round < 2; ++round) {
            const auto started = std::chrono::steady_clock::now();
            const auto out = inPool(pool, "QRPL recording", "game-single", 3);
            EXPECT_EQ(out.status, "unverified") << c.name;
            EXPECT_FALSE(out.unreadable) << c.name;
            EXPECT_NE(out.reason.find(c.reason), std::string::npos) << c.name << ": " << out.reason;
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.name;
        }
        EXPECT_EQ(pool.processesStarted(), 2) << c.name;
        std::ifstream in(pids);
        int count = 0;
        for (pid_t pid; in >> pid; ++count) EXPECT_NE(::kill(pid, 0), 0) << c.name << ": process " << pid << " lives";
        EXPECT_EQ(count, 2) << c.name;
        for (const auto& entry : fs::directory_iterator(dir))
            EXPECT_EQ(entry.path().filename().string().rfind("quillow-verifier-", 0), std::string::npos)
                << c.name << ": " << entry.path() << " left behind";
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (oldTmp) {
        ::setenv("TMPDIR", oldTmp->c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
    fs::remove_all(dir);
}

// A verifier taken over by its recording can do nothing with it: it opens no socket (and has no
// network to reach), writes no file and runs as nobody the server knows. A script stands in for
// the game binary and tries, for every recording, what such a verifier would; the real binary
// verifies under the same walls in every other test here.
TEST(Verifier, AnIsolatedVerifierCannotOpenASocketOrWriteAFile) {
    std::string pattern = (fs::temp_directory_path() / "quillow-isolation-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern, escape = dir / "escaped", script = dir / "verifier.sh";
    fs::permissions(dir, fs::perms::all);  // anyone may write here: only the walls keep the verifier out
    // A listener on loopback that the verifier tries to reach.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length), 0);
    std::ofstream(script) << "#!/bin/bash\n"
                             "[ \"$1\" = --verify-stream ] || exit 2\n"
                             "while IFS= read -r n; do\n"
                             "  read -r -N \"$n\" _ || exit 2\n"
                             "  s=refused; f=refused\n"
                             "  { : 3<>/dev/tcp/127.0.0.1/"
                          << ntohs(at.sin_port)
                          << "; } 2>/dev/null && s=opened\n"
                             "  { echo escaped > "
                          << escape.string()
                          << "; } 2>/dev/null && f=written\n"
                             "  echo \"{\\\"error\\\":\\\"socket $s, file $f, uid $EUID.\\\"}\"\n"
                             "done\n";
    fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    auto o = options();
    o.binary = script.string();
    o.workers = 1;
    // As the default user and as an account named for it (--verifier-user; `daemon` is on every
    // Debian system): under a root server the script runs as that user, and the walls hold either way.
    for (const std::string user : {"", "daemon"}) {
        o.user = user;
        Verifier pool(o);
        const auto& walls = pool.isolation();
        if (walls.seccomp.empty() && !walls.newNetwork && !walls.newUserNetwork)
            GTEST_SKIP() << "this machine allows neither a filter nor a network namespace: " << walls.summary();
        const passwd* account = user.empty() ? nullptr : ::getpwnam(user.c_str());
        ASSERT_TRUE(user.empty() || account) << user;
        for (int round = 0; round < 2; ++round) {
            const auto out = inPool(pool, "QRPL recording", "game-single", 3);
            EXPECT_NE(out.reason.find("socket refused"), std::string::npos) << out.reason << "; " << walls.summary();
            if (!walls.seccomp.empty()) {
                EXPECT_NE(out.reason.find("file refused"), std::string::npos) << out.reason << "; " << walls.summary();
            }
            if (::geteuid() == 0) {
                EXPECT_EQ(out.reason.find("uid 0."), std::string::npos) << out.reason;
                if (account) {
                    EXPECT_NE(out.reason.find("uid " + std::to_string(account->pw_uid) + "."), std::string::npos)
                        << out.reason << "; " << walls.summary();
                }
            }
        }
    }
    o.user.clear();
    EXPECT_FALSE(fs::exists(escape));
    EXPECT_LT(::accept(listener, nullptr, nullptr), 0);  // nobody knocked
    ::close(listener);
    // Outside the walls the same script does reach both, so the test can tell.
    o.isolate = false;
    Verifier open(o);
    const auto out = inPool(open, "QRPL recording", "game-single", 3);
    EXPECT_NE(out.reason.find("file written"), std::string::npos) << out.reason;
    EXPECT_TRUE(fs::exists(escape));
    fs::remove_all(dir);
}

// --verifier-user names an account that exists and is not root, or the server does not start.
TEST(Verifier, TheVerifiersUserMustBeAnAccountOfItsOwn) {
    const auto named = quillow::server::parseCommandLine({"--verifier-user", "daemon"});
    ASSERT_TRUE(named.config) << named.message;
    EXPECT_EQ(named.config->verifierUser, "daemon");
    const struct {
        const char* user;
        const char* message;
    } refused[] = {{"no-such-account-here", "--verifier-user: no such user: no-such-account-here"},
                   {"root", "--verifier-user: root is root: the verifier needs a user of its own"},
                   {"", "--verifier-user: no such user: "}};
    for (const auto& c : refused) {
        const auto parsed = quillow::server::parseCommandLine({"--verifier-user", c.user});
        EXPECT_FALSE(parsed.config) << c.user;
        EXPECT_EQ(parsed.exitCode, 2) << c.user;
        EXPECT_EQ(parsed.message, c.message);
    }
}

TEST(Verifier, AVerificationPastItsTimeIsKilled) {
    auto o = options();
    o.timeoutMs = 1;
    const auto started = std::chrono::steady_clock::now();
    const auto out = verifyRecording(o, quillow::encodeRecording(botGame()), "game-single", botGame().score);
    EXPECT_EQ(out.status, "unverified");
    EXPECT_EQ(out.reason, "took too long");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// Two at a time and two waiting: the rest of a burst is answered "busy" at once, and every
// upload gets exactly one answer.
TEST(Verifier, APoolFullAnswersBusyAndEveryJobIsAnsweredOnce) {
    auto o = options();
    o.workers = 2;
    o.maxQueued = 2;
    const std::string genuine = quillow::encodeRecording(botGame());
    std::mutex m;
    int answered = 0, verified = 0, busy = 0;
    {
        Verifier pool(o);
        for (int i = 0; i < 8; ++i) {
            pool.submit(genuine, "game-single", botGame().score, "10.0.0." + std::to_string(i), [&](VerifyOutcome out) {
                std::lock_guard lock(m);
                ++answered;
                verified += out.status == "verified";
                busy += out.reason == "busy";
            });
        }
    }  // the pool finishes what it took
    EXPECT_EQ(answered, 8);
    EXPECT_GE(busy, 4);
    EXPECT_GE(verified, 2);
    EXPECT_EQ(verified + busy, 8);

    Verifier off(VerifierOptions{});
    std::string status;
    EXPECT_FALSE(off.submit(genuine, "game-single", 1, "10.0.0.1", [&](VerifyOutcome out) { status = out.status; }));
    EXPECT_EQ(status, "unverified");
}

// One address has one verification queued or running at a time: a second one meanwhile is sent
// back at once to be tried again, while other addresses still get theirs.
TEST(Verifier, OneVerificationInFlightPerAddress) {
    auto o = options();
    o.workers = 1;
    const std::string genuine = quillow::encodeRecording(botGame());
    const auto score = botGame().score;
    Verifier pool(o);
    std::promise<VerifyOutcome> first, other;
    ASSERT_TRUE(pool.submit(genuine, "game-single", score, "10.0.0.1",
                            [&](VerifyOutcome out) { first.set_value(std::move(out)); }));
    const auto again = inPool(pool, genuine, "game-single", score, "10.0.0.1");
    EXPECT_TRUE(again.retryLater);
    EXPECT_EQ(again.status, "unverified");
    ASSERT_TRUE(pool.submit(genuine, "game-single", score, "10.0.0.2",
                            [&](VerifyOutcome out) { other.set_value(std::move(out)); }));
    EXPECT_EQ(first.get_future().get().status, "verified");
    EXPECT_EQ(other.get_future().get().status, "verified");
    // Answered: the address may send the next one.
    const auto next = inPool(pool, genuine, "game-single", score, "10.0.0.1");
    EXPECT_EQ(next.status, "verified");
    EXPECT_FALSE(next.retryLater);
}

namespace {

// A recording's body sealed with its checksum, as the game writes it: mutations then reach the
// reader's checks and the replay instead of stopping at the checksum.
std::string sealed(std::string body) {
    std::uint64_t h = 1469598103934665603ull;
    for (char c : body) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    for (int i = 0; i < 8; ++i) body.push_back(static_cast<char>((h >> (8 * i)) & 0xff));
    return body;
}

}  // namespace

// Hostile recordings through long-lived processes: each gets one answer in time, a genuine game
// sent between them still verifies, and none of them takes a process down (a crash would show
// as a replaced process, and the sanitizers' build watches the replays).
TEST(Verifier, FuzzedRecordingsGetAnAnswerEachAndLeaveTheProcessesWorking) {
    auto o = options();
    o.workers = 2;
    const auto& game = botGame();
    const std::string genuine = quillow::encodeRecording(game);
    const std::string body = genuine.substr(0, genuine.size() - 8);
    std::mt19937_64 rng(1717);
    std::vector<std::string> hostile = {
        std::string(o.maxRecordingBytes, '\n'),              // newlines only, at the size cap
        "12\nQRPL\n5\nabcde",                                // frames inside a frame
        sealed(body + std::string(4096, '\0')),              // trailing bytes
        sealed(body.substr(0, body.size() / 2)),             // cut in the middle, sealed again
        std::string("QRPL") + std::string(100'000, '\xff'),  // a plausible start, then noise
    };
    while (hostile.size() < 60) {
        std::string m = body;
        // Half of them in the inputs only (the end of the recording), where a change more often
        // still reads and is played.
        const bool inputsOnly = hostile.size() % 2 == 0;
        for (int e = 0, edits = inputsOnly ? 1 : 1 + static_cast<int>(rng() % 3); e < edits; ++e) {
            const std::size_t at = inputsOnly ? m.size() - 1 - rng() % (m.size() / 5) : rng() % m.size();
            if (inputsOnly) {
                m[at] = static_cast<char>(m[at] ^ 1);  // a point or a frame one step off
                continue;
            }
            switch (rng() % 3) {
                case 0:
                    m[at] = static_cast<char>(rng());
                    break;
                case 1:
                    m.erase(at, 1 + rng() % 16);
                    break;
                default:
                    m.insert(at, std::string(1 + rng() % 8, static_cast<char>(rng())));
            }
            if (m.empty()) m = "Q";
        }
        hostile.push_back(rng() % 4 == 0 ? m : sealed(m));  // a quarter with a broken checksum
    }
    Verifier pool(o);
    int answered = 0, played = 0;
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        const auto out = inPool(pool, hostile[i], "game-single", game.score);
        ++answered;
        EXPECT_TRUE(out.status == "verified" || out.status == "rejected" || out.status == "unverified") << i;
        EXPECT_FALSE(out.reason.empty() && out.status != "verified") << i << ": an outcome without a reason";
        // Whatever it was, the process still plays the game as it should.
        EXPECT_EQ(out.reason.find("signal"), std::string::npos) << i << ": " << out.reason;
        EXPECT_EQ(out.reason.find("out of shape"), std::string::npos) << i << ": " << out.reason;
        played += !out.unreadable;
        if (i % 10 == 9) {
            EXPECT_EQ(inPool(pool, genuine, "game-single", game.score).status, "verified") << i;
        }
    }
    EXPECT_EQ(answered, static_cast<int>(hostile.size()));
    RecordProperty("replayed", played);
    EXPECT_GT(played, 0) << "some mutations read and were replayed";
    EXPECT_LE(pool.processesStarted(), 2) << "a recording took a verifier process down";
}
