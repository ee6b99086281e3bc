// Score verification: recordings replayed by the game binary in limited child processes, and the
// bounded pool around them.
#include "server/verifier.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "bot_game.h"

namespace fs = std::filesystem;
using quillow::server::VerifierOptions;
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

}  // namespace

TEST(Verifier, TellsVerifiedFromRejectedFromUnverified) {
    ASSERT_TRUE(fs::exists(options().binary)) << "build the quillow target first";
    const auto& game = botGame();
    ASSERT_GT(game.lengthFrames, 0u) << "the bot game did not end";
    const std::string genuine = quillow::encodeRecording(game);
    auto claimsMore = game;
    claimsMore.score += 25;
    auto otherBuild = game;
    otherBuild.build = "0123456789ab-Release";
    const struct {
        const char* name;
        std::string recording;
        std::string mode;
        std::int64_t claimed;
        const char* status;
        const char* reason;
        bool unreadable = false;  // an upload with it is refused, not stored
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
    };
    for (const auto& c : cases) {
        const auto out = verifyRecording(options(), c.recording, c.mode, c.claimed);
        EXPECT_EQ(out.status, c.status) << c.name << ": " << out.reason;
        EXPECT_NE(out.reason.find(c.reason), std::string::npos) << c.name << ": " << out.reason;
        EXPECT_EQ(out.unreadable, c.unreadable) << c.name;
        if (std::string(c.status) != "unverified") {
            EXPECT_EQ(out.replayedScore, game.score) << c.name;
        }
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
    std::condition_variable cv;
    int answered = 0, verified = 0, busy = 0;
    {
        quillow::server::Verifier pool(o);
        for (int i = 0; i < 8; ++i) {
            pool.submit(genuine, "game-single", botGame().score, [&](quillow::server::VerifyOutcome out) {
                std::lock_guard lock(m);
                ++answered;
                verified += out.status == "verified";
                busy += out.reason == "busy";
                cv.notify_all();
            });
        }
    }  // the pool finishes what it took
    EXPECT_EQ(answered, 8);
    EXPECT_GE(busy, 4);
    EXPECT_GE(verified, 2);
    EXPECT_EQ(verified + busy, 8);

    quillow::server::Verifier off(VerifierOptions{});
    std::string status;
    EXPECT_FALSE(
        off.submit(genuine, "game-single", 1, [&](quillow::server::VerifyOutcome out) { status = out.status; }));
    EXPECT_EQ(status, "unverified");
}
