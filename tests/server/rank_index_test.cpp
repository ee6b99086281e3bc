// Ranks from memory against a plain count, for scores bunched together and spread over 10^9.
#include "server/rank_index.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace quillow::test {
namespace {

using server::RankIndex;
using server::TallyDeltas;

std::int64_t bruteCount(const std::map<std::int64_t, std::int64_t>& counts, std::int64_t lo, std::int64_t hi) {
    std::int64_t n = 0;
    for (auto& [score, c] : counts)
        if (score >= lo && score <= hi) n += c;
    return n;
}

TEST(RankIndex, CountsMatchAPlainCountAsScoresComeAndGo) {
    for (std::int64_t spread : {std::int64_t{50}, std::int64_t{1'000'000'000}}) {
        std::mt19937_64 random(7);
        std::uniform_int_distribution<std::int64_t> score(0, spread);
        RankIndex index;
        std::map<std::int64_t, std::int64_t> truth;
        std::vector<std::int64_t> held;
        for (int step = 0; step < 6000; ++step) {
            TallyDeltas deltas;
            // Mostly additions, some removals of a held score: splits and empty chunks both happen.
            if (held.empty() || random() % 4 != 0) {
                std::int64_t s = score(random);
                deltas[{"Score", "city", "Lyon", s}] += 1;
                truth[s] += 1;
                held.push_back(s);
            } else {
                std::size_t k = random() % held.size();
                std::int64_t s = held[k];
                held[k] = held.back();
                held.pop_back();
                deltas[{"Score", "city", "Lyon", s}] -= 1;
                if (--truth[s] == 0) truth.erase(s);
            }
            index.apply(deltas);
            if (step % 97 == 0) {
                std::int64_t lo = score(random), hi = lo + score(random) / 3;
                ASSERT_EQ(index.count("Score", "city", "Lyon", lo, hi), bruteCount(truth, lo, hi))
                    << "spread " << spread << " step " << step << " [" << lo << ", " << hi << "]";
                ASSERT_EQ(index.count("Score", "city", "Lyon", lo, INT64_MAX), bruteCount(truth, lo, INT64_MAX));
            }
        }
        EXPECT_EQ(index.count("Score", "city", "Lyon", 0, INT64_MAX), static_cast<std::int64_t>(held.size()));
        EXPECT_EQ(index.count("Score", "city", "Paris", 0, INT64_MAX), 0) << "places are kept apart";
        EXPECT_EQ(index.count("ScoreMulti", "city", "Lyon", 0, INT64_MAX), 0) << "classes are kept apart";
    }
}

// Another server's changes may arrive after a later one of ours: a move of a record it made can
// come before the record itself. The counts must add up in any order.
TEST(RankIndex, ChangesAddUpInAnyOrder) {
    RankIndex index;
    index.apply({{{"Score", "city", "Lyon", 5}, -1}, {{"Score", "city", "Lyon", 7}, 1}});  // our move 5 -> 7
    EXPECT_EQ(index.count("Score", "city", "Lyon", 0, 6), 0) << "never answered below zero";
    index.apply({{{"Score", "city", "Lyon", 5}, 1}});  // their create at 5, heard late
    EXPECT_EQ(index.count("Score", "city", "Lyon", 0, 6), 0);
    EXPECT_EQ(index.count("Score", "city", "Lyon", 0, INT64_MAX), 1);
    EXPECT_EQ(index.count("Score", "city", "Lyon", 7, 7), 1);
}

}  // namespace
}  // namespace quillow::test
