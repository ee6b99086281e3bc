// Object ids grow with the clock and never meet, within a server and between servers.
#include "server/object_id.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <unordered_set>
#include <vector>

namespace quillow::test {
namespace {

using server::ObjectIds;

bool wellFormed(const std::string& id) {
    return id.size() == 10 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
           });
}

TEST(ObjectIds, SortInTheOrderTheyWereMadeWhateverTheClockDoes) {
    const std::int64_t t = 1'798'000'000;  // late 2026
    struct Step {
        const char* what;
        std::int64_t clock;
        int ids;
    };
    const Step steps[] = {
        {"many in one second", t, 500},
        {"the next second", t + 1, 3},
        {"a jump ahead", t + 86'400, 3},
        {"the clock set back a day", t, 3},
        {"the clock back where it was", t + 86'400, 3},
        // More than a second holds: the count goes on into the next second.
        {"a second's worth and more", t + 86'401, static_cast<int>(ObjectIds::kPerSecond) + 10},
        {"the clock catching up", t + 86'402, 3},
        {"before the ids' epoch", 0, 3},
    };
    ObjectIds ids(7);
    std::string last;
    for (const Step& step : steps)
        for (int i = 0; i < step.ids; ++i) {
            std::string id = ids.next(step.clock);
            ASSERT_TRUE(wellFormed(id)) << step.what << ": " << id;
            ASSERT_LT(last, id) << step.what << ", id " << i;
            last = id;
        }
    // Whichever server made them, the later second sorts after the earlier one.
    ObjectIds other(ObjectIds::kNodes - 1), first(0);
    EXPECT_LT(other.next(t + 1'000'000), first.next(t + 1'000'001));
    // The last second the ids can tell.
    EXPECT_TRUE(wellFormed(first.next(ObjectIds::kEpoch + ObjectIds::kSeconds - 1)));
}

// Four threads on each of three servers sharing a database, all at the same clock (the third's
// start number wraps round to the same place in its ids as a fourth's would).
TEST(ObjectIds, NeverMeetInABurstFromManyThreadsAndServers) {
    constexpr int kThreads = 4, kEach = 40'000;
    ObjectIds a(1), b(2), c(ObjectIds::kNodes + 3);
    ObjectIds* makers[] = {&a, &b, &c};
    std::vector<std::vector<std::string>> made(3 * kThreads);
    std::vector<std::thread> threads;
    for (std::size_t m = 0; m < 3; ++m)
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, m, t] {
                auto& out = made[m * kThreads + static_cast<std::size_t>(t)];
                for (int i = 0; i < kEach; ++i) out.push_back(makers[m]->next(1'798'000'000));
            });
    for (auto& thread : threads) thread.join();
    std::unordered_set<std::string> seen;
    for (auto& list : made) {
        // Each thread sees its own ids grow too.
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
        seen.insert(list.begin(), list.end());
    }
    EXPECT_EQ(seen.size(), std::size_t{3 * kThreads * kEach});
}

}  // namespace
}  // namespace quillow::test
