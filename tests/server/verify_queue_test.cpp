// The line in front of the verifiers: its shares per address, its bound, and the turns it takes
// across addresses. The replays are held by the test and let finish one at a time, so the order
// in which the line hands them on is seen exactly.
#include "server/verify_queue.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace quillow::test {
namespace {

using server::VerifyOutcome;
using server::VerifyQueue;

struct HeldReplays {
    std::vector<std::string> started;  // recordings, in the order they were handed on
    std::deque<std::function<void(VerifyOutcome)>> running;
    void finishOldest() {
        auto done = std::move(running.front());
        running.pop_front();
        done({"verified", 1, "", "", false, false});
    }
};

TEST(VerifyQueue, AddressesTakeTurnsWithinTheirSharesAndTheLineIsBounded) {
    HeldReplays replays;
    server::VerifyQueueOptions options;
    options.running = 1;
    options.perAddress = 3;
    options.maxWaiting = 5;
    VerifyQueue line(
        [&](std::string recording, std::string, std::int64_t, std::function<void(VerifyOutcome)> done) {
            replays.started.push_back(recording);
            replays.running.push_back(std::move(done));
        },
        options);
    std::vector<std::string> answered;
    auto submit = [&](const std::string& recording, const std::string& address) {
        return line.submit(recording, "game-single", 1, address,
                           [&answered, recording](const VerifyOutcome&, bool busy) {
                               answered.push_back(recording + (busy ? " busy" : ""));
                           });
    };
    using A = VerifyQueue::Admission;
    // One address sends three, two others one each, while the first of them replays.
    EXPECT_EQ(submit("a1", "10.0.0.1"), A::queued);
    EXPECT_EQ(submit("a2", "10.0.0.1"), A::queued);
    EXPECT_EQ(submit("a3", "10.0.0.1"), A::queued);
    EXPECT_EQ(submit("a4", "10.0.0.1"), A::addressFull) << "past its share";
    EXPECT_EQ(submit("b1", "10.0.0.2"), A::queued);
    EXPECT_EQ(submit("c1", "10.0.0.3"), A::queued);
    EXPECT_EQ(submit("l1", ""), A::queued) << "a local client has no share to exceed";
    EXPECT_EQ(submit("d1", "10.0.0.4"), A::busy) << "five wait: the line is full";
    while (!replays.running.empty()) replays.finishOldest();
    // The first address's later ones wait for every other address's turn.
    EXPECT_EQ(replays.started, (std::vector<std::string>{"a1", "a2", "b1", "c1", "l1", "a3"}));
    EXPECT_EQ(answered.size(), 6u);
    // Answered, an address has its share again.
    EXPECT_EQ(submit("a5", "10.0.0.1"), A::queued);
    replays.finishOldest();
    // What still waits when the line stops is answered busy, not replayed.
    EXPECT_EQ(submit("e1", "10.0.0.5"), A::queued);
    EXPECT_EQ(submit("e2", "10.0.0.6"), A::queued);
    line.stop();
    EXPECT_EQ(answered.back(), "e2 busy");
    EXPECT_EQ(submit("e3", "10.0.0.7"), A::busy);
    replays.finishOldest();
}

// The line is bounded by the bytes waiting too: a recording may be up to 256 KiB.
TEST(VerifyQueue, TheBytesWaitingAreBounded) {
    HeldReplays replays;
    server::VerifyQueueOptions options;
    options.running = 1;
    options.maxWaitingBytes = 5;
    VerifyQueue line(
        [&](std::string recording, std::string, std::int64_t, std::function<void(VerifyOutcome)> done) {
            replays.started.push_back(recording);
            replays.running.push_back(std::move(done));
        },
        options);
    auto submit = [&](const std::string& recording, const std::string& address) {
        return line.submit(recording, "game-single", 1, address, [](const VerifyOutcome&, bool) {});
    };
    using A = VerifyQueue::Admission;
    EXPECT_EQ(submit("running, however large", "10.0.0.1"), A::queued);
    EXPECT_EQ(submit("xxxx", "10.0.0.2"), A::queued);
    EXPECT_EQ(submit("yy", "10.0.0.3"), A::busy);
    EXPECT_EQ(submit("z", "10.0.0.4"), A::queued);
    while (!replays.running.empty()) replays.finishOldest();
    EXPECT_EQ(submit("yy", "10.0.0.3"), A::queued) << "room again";
    while (!replays.running.empty()) replays.finishOldest();
    EXPECT_EQ(replays.started.size(), 4u);
}

}  // namespace
}  // namespace quillow::test
