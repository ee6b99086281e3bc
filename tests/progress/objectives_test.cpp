/*
 * Checks the chain of 48 challenges: four kinds taken in turn, twelve rows each, with reward
 * levels unlocked along the way. All state lives in one JSON box, which the tests set up, pass to
 * the functions and then inspect. After a game, endStandardGame judges it, adds its score to the
 * total and moves the chain on; updateRewardProgress then works out the bar and any unlock from
 * the advanced challenge number, so it has to run second. deriveRewards does the start-up part,
 * bringing the unlocked level into line with the stored number.
 */
#include "progress/objectives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "app/profile.h"

namespace quillow {
namespace {

using nlohmann::json;

// A box as start-up leaves it on a fresh install, with the results screen seen once.
json freshBox() {
    json box = {{"current_obj_type", "type1"},
                {"current_obj_pos", 1},
                {"challenge_number", 1},
                {"score_total", 0},
                {"objective_done", false},
                {"objective_shown", true},
                {"boostLevelAvailable", 0},
                {"currentRewardProgress", 0},
                {"scene_viewed", 1}};
    // Adds the list of reward thresholds to the box; the unlocked level stays 0, since challenge 1
    // is below the first of them.
    deriveRewards(box);
    return box;
}

// Places a fresh box anywhere in the chain. Nothing checks that the arguments agree: challenge k
// belongs to row (k + 3) / 4, so number 48 goes with row 12 of type4.
json boxAt(const std::string& kind, int row, int challengeNumber, int scoreTotal) {
    json box = freshBox();
    box["current_obj_type"] = kind;
    box["current_obj_pos"] = row;
    box["challenge_number"] = challengeNumber;
    box["score_total"] = scoreTotal;
    return box;
}

// Each row holds its target twice, as a number and inside its text, and the two must match or the
// player would be told the wrong goal.
TEST(Objectives, RowsFollowTheirKindsPatternAndRequiredMatchesTheText) {
    const std::vector<std::pair<std::string, std::string>> patterns = {
        {"type1", "Score (\\d+) in one game"},
        {"type2", "Score (\\d+) in total"},
        {"type3", "Score (\\d+) in one game"},
        {"type4", "Score (\\d+) in one game"},
    };
    for (const auto& [kind, pattern] : patterns) {
        const ObjectiveList* list = objectives().list(kind);
        ASSERT_NE(list, nullptr) << kind;
        int previous = 0;
        for (const auto& row : *list) {
            std::smatch m;
            // The match object keeps iterators into this string, so it must be a named variable
            // that lives as long as m is read.
            const std::string d(row.description);
            ASSERT_TRUE(std::regex_match(d, m, std::regex(pattern))) << kind << ": " << d;
            EXPECT_EQ(std::stoi(m[1]), row.required) << kind << ": " << d;
            // Targets rise strictly down each column, and as previous starts at 0 the first must
            // be positive.
            EXPECT_GT(row.required, previous) << kind;
            previous = row.required;
        }
    }
    // Both ends of every column.
    EXPECT_EQ(objectives().row("type1", 1)->required, 3);
    EXPECT_EQ(objectives().row("type1", 12)->required, 27);
    EXPECT_EQ(objectives().row("type2", 1)->required, 5);
    EXPECT_EQ(objectives().row("type2", 12)->description, "Score 60 in total");
    EXPECT_EQ(objectives().row("type3", 1)->description, "Score 4 in one game");
    EXPECT_EQ(objectives().row("type3", 12)->required, 26);
    EXPECT_EQ(objectives().row("type4", 1)->required, 3);
    EXPECT_EQ(objectives().row("type4", 12)->description, "Score 14 in one game");
    // Row 13 is one past the end of a column. It gives null, and so does any row asked of
    // "finished", so callers can test the pointer.
    EXPECT_EQ(objectives().row("type1", 13), nullptr);
    EXPECT_EQ(objectives().row("finished", 13), nullptr);
}

// Each call passes the score at the moment a life is lost. The first call stores 2, the second 5;
// the third only raises the count to 3, and its 9 is not kept.
TEST(Objectives, LivesLostRecordKeepsTheScoresAtTheFirstTwoLostLives) {
    ScoreBeforeLose record;
    recordLifeLost(record, 2);
    EXPECT_EQ(record.scoreAtNoneLost, 2);
    EXPECT_EQ(record.scoreAtOneLost, 0);
    recordLifeLost(record, 5);
    recordLifeLost(record, 9);
    EXPECT_EQ(record.lost, 3);
    EXPECT_EQ(record.scoreAtNoneLost, 2);
    EXPECT_EQ(record.scoreAtOneLost, 5);
}

// One game: the box before it, its final score and life record, and the box expected afterwards.
// The record is written as lives lost, score at the first loss, score at the second.
struct JudgeCase {
    const char* name;
    std::string kind;
    int row;
    int challengeNumber;
    int totalBefore;  // `score_total` before this game
    int finalScore;
    ScoreBeforeLose record;
    bool passed;
    std::string kindAfter;
    int rowAfter;
    int totalAfter;
};

// Each kind compares a different number with its target: type1 the final score, type2 the running
// total with this game included, type3 the score at the second lost life, type4 the score at the
// first. A final score of 20 therefore fails type3 when only 3 of its 4 points came before the
// second loss. Passing type1 clears the total, so type2 counts later games only: 4 + 3 becomes 0,
// whereas a miss with 2 leaves 6.
TEST(Objectives, JudgementOfEachKind) {
    const std::vector<JudgeCase> cases = {
        {"type1 exactly reached", "type1", 1, 1, 4, 3, {}, true, "type2", 1, 0},
        {"type1 one short", "type1", 1, 1, 4, 2, {}, false, "type1", 1, 6},
        {"type2 total made of earlier games", "type2", 1, 2, 3, 2, {}, true, "type3", 1, 5},
        {"type2 reached by earlier games alone", "type2", 1, 2, 5, 0, {}, true, "type3", 1, 5},
        {"type2 short", "type2", 1, 2, 3, 1, {}, false, "type2", 1, 4},
        {"type3 short at second lost life", "type3", 1, 3, 0, 20, {2, 1, 3}, false, "type3", 1, 20},
        {"type3 reached at second lost life", "type3", 1, 3, 0, 4, {2, 1, 4}, true, "type4", 1, 4},
        {"type4 reached at first lost life", "type4", 1, 4, 0, 3, {1, 3, 0}, true, "type1", 2, 3},
        {"type4 short at first lost life", "type4", 1, 4, 0, 30, {2, 2, 30}, false, "type4", 1, 30},
        {"type4 without a lost life (stuck block)", "type4", 1, 4, 7, 0, {}, false, "type4", 1, 7},
        {"type4 row 12 finishes the chain", "type4", 12, 48, 0, 14, {1, 14, 0}, true, "finished", 13, 14},
        {"finished is never judged", "finished", 13, 49, 10, 99, {1, 99, 99}, false, "finished", 13, 109},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json box = boxAt(c.kind, c.row, c.challengeNumber, c.totalBefore);
        const JudgeResult r = endStandardGame(box, c.finalScore, c.record);

        EXPECT_EQ(r.passed, c.passed);
        EXPECT_EQ(box["current_score"], c.finalScore);
        EXPECT_EQ(box["current_obj_type"], c.kindAfter);
        EXPECT_EQ(box["current_obj_pos"], c.rowAfter);
        EXPECT_EQ(box["score_total"], c.totalAfter);
        // The number moves by one on a pass and stays put otherwise, also once the chain is
        // finished.
        EXPECT_EQ(box["challenge_number"], c.challengeNumber + (c.passed ? 1 : 0));
        EXPECT_EQ(box["objective_done"], c.passed);
        EXPECT_EQ(box["objective_shown"], !c.passed);
        // Once the chain is finished there is no challenge to name, so kind and row are checked
        // only for judged games.
        if (c.kind != "finished") {
            EXPECT_TRUE(r.judged);
            EXPECT_EQ(r.kind, c.kind);
            EXPECT_EQ(r.row, c.row);
        } else {
            EXPECT_FALSE(r.judged);
        }
    }
}

TEST(Objectives, LastChallengeReportsTheFinishedChain) {
    json box = boxAt("type4", 12, 48, 0);
    const JudgeResult r = endStandardGame(box, 14, {1, 14, 0});
    EXPECT_TRUE(r.finishedChain);
    // 49 is one past the last challenge and is the number that marks a completed chain.
    EXPECT_EQ(box["challenge_number"], 49);
}

// The score of 50 is far above the first target of 3, so only the absent scene_viewed key can
// explain why the game is not judged. Its score and total are recorded all the same.
TEST(Objectives, GamesBeforeTheFirstResultsScreenAreNeverJudged) {
    json box = freshBox();
    box.erase("scene_viewed");
    const JudgeResult r = endStandardGame(box, 50, {2, 40, 45});
    EXPECT_FALSE(r.judged);
    EXPECT_FALSE(r.passed);
    EXPECT_EQ(box["current_score"], 50);
    EXPECT_EQ(box["score_total"], 50);
    EXPECT_EQ(box["current_obj_type"], "type1");
    EXPECT_EQ(box["challenge_number"], 1);
    EXPECT_EQ(box["objective_done"], false);
}

// The two additions bring the total to the target of 5, but addToScoreTotal leaves the chain where
// it is. The next standard game passes even with a score of 0, because type2 looks at the total.
TEST(Objectives, ColourGamesFeedTheTotalAndTheNextStandardGamePassesIt) {
    json box = boxAt("type2", 1, 2, 0);
    addToScoreTotal(box, 3);  // two colour-mode games: never judged
    addToScoreTotal(box, 2);
    EXPECT_EQ(box["current_obj_type"], "type2");
    EXPECT_TRUE(endStandardGame(box, 0, {}).passed);
    EXPECT_EQ(box["score_total"], 5);
}

// The running total grows for ever: past 2^31 it still counts and judges, and at its ceiling it
// stops rather than wrapping round.
TEST(Objectives, TheRunningTotalIsSixtyFourBitAndStopsAtItsCeiling) {
    // The starting value is JSON so that the cases can hold signed, unsigned and floating-point
    // numbers, as a stored box might.
    struct Case {
        json before;
        int score;
        std::int64_t after;
    } cases[] = {
        {2147483647, 6, 2147483653},
        {std::uint64_t{3'000'000'000}, 1, 3'000'000'001},
        {kMaxScoreTotal - 3, 6, kMaxScoreTotal},
        {kMaxScoreTotal, 6, kMaxScoreTotal},
        {1e300, 6, 6},  // no whole number at all: read as unset
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before.dump());
        json box = freshBox();
        box["score_total"] = c.before;
        // The third case starts 3 below the ceiling and adds 6, so it must stop at the ceiling
        // exactly.
        addToScoreTotal(box, c.score);
        ASSERT_TRUE(box["score_total"].is_number_integer());
        EXPECT_EQ(box["score_total"].get<std::int64_t>(), c.after);
    }
    json box = boxAt("type2", 12, 24, 0);  // "Score 60 in total"
    // The low 32 bits of this value hold just 1, far short of 60, so a pass shows that the whole
    // number is compared.
    box["score_total"] = (std::int64_t{1} << 32) + 1;
    EXPECT_TRUE(endStandardGame(box, 0, {}).passed) << "a total past 2^32 is not cut to 1";
}

TEST(Objectives, DamagedChainKeys) {
    json box = freshBox();
    box["current_obj_type"] = 7;  // keys of the wrong type read as their defaults
    box["current_obj_pos"] = "x";
    // The defaults are type1 and row 1, whose target is 3, so a score of exactly 3 passes.
    EXPECT_TRUE(endStandardGame(box, 3, {}).passed);

    // Rows start at 1. A row of 0 matches no challenge, so the game is not judged, yet its score
    // still joins the total.
    json outOfRange = boxAt("type1", 0, 1, 0);
    EXPECT_FALSE(endStandardGame(outOfRange, 100, {}).judged);
    EXPECT_EQ(outOfRange["score_total"], 100);
}

struct DeriveCase {
    json challengeNumber;  // null = unset
    int levelBefore;
    int levelAfter;
    int numberAfter;
};

// A level opens once the number has gone past a threshold, not on reaching it: 12 still means
// level 1 and 13 means level 2. A stored level higher than the number warrants is kept, as with
// number 3 and level 2.
TEST(Objectives, StartUpDerivesTheUnlockedLevel) {
    const std::vector<DeriveCase> cases = {
        {nullptr, 0, 0, 1}, {1, 0, 0, 1},   {3, 0, 0, 3},   {3, 2, 2, 3},   {4, 0, 1, 4},   {12, 1, 1, 12},
        {13, 0, 2, 13},     {24, 2, 2, 24}, {25, 0, 3, 25}, {48, 3, 3, 48}, {49, 0, 4, 49}, {49, 4, 4, 49},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.challengeNumber.dump());
        // The stored threshold list is wrong to begin with, so the last check shows that it is
        // replaced and not merely filled in when absent.
        json box = {{"boostLevelAvailable", c.levelBefore}, {"nextReward_atChallenge", {1, 2}}};
        // A null case leaves the key out altogether, and the number must then come back as 1.
        if (!c.challengeNumber.is_null()) box["challenge_number"] = c.challengeNumber;
        deriveRewards(box);
        EXPECT_EQ(box["boostLevelAvailable"], c.levelAfter);
        EXPECT_EQ(box["challenge_number"], c.numberAfter);
        EXPECT_EQ(box["nextReward_atChallenge"], json({3, 12, 24, 48}));
    }
}

// Plays the whole chain with games that pass every challenge, running the success overlay's
// progress step after each, and checks the kinds in turn, the bar and the unlocks.
TEST(Objectives, ProgressOverTheWholeChain) {
    json box = freshBox();
    const std::vector<std::string> order = {"type1", "type2", "type3", "type4"};
    // A run of challenges that share one bar; passing the last of them unlocks the level.
    struct Segment {
        int from, to, level;  // challenges from..to fill towards `level`
    };
    const std::vector<Segment> segments = {{1, 3, 1}, {4, 12, 2}, {13, 24, 3}, {25, 48, 4}};
    for (int k = 1; k <= 48; ++k) {
        SCOPED_TRACE("challenge " + std::to_string(k));
        // Kinds change with each challenge and rows with every fourth: challenge 6 is type2, as (6
        // - 1) % 4 is 1, in row (6 + 3) / 4 = 2.
        ASSERT_EQ(box["current_obj_type"], order[static_cast<size_t>((k - 1) % 4)]);
        ASSERT_EQ(box["current_obj_pos"], (k + 3) / 4);
        // 100 is above every target, and the record holds it at both lost lives, so each of the
        // four kinds passes.
        const JudgeResult judged = endStandardGame(box, 100, {2, 100, 100});
        ASSERT_TRUE(judged.passed);
        ASSERT_EQ(box["challenge_number"], k + 1);

        const RewardProgress p = updateRewardProgress(box);
        ASSERT_TRUE(p.ran);
        const Segment& s =
            *std::find_if(segments.begin(), segments.end(), [k](const Segment& seg) { return k <= seg.to; });
        // The share of the segment done so far. Challenge 7 lies in 4 to 12, giving 4 / 9.
        const double expected = double(k - s.from + 1) / (s.to - s.from + 1);
        EXPECT_NEAR(p.barValue, expected, 1e-9);
        const bool unlock = k == s.to;
        EXPECT_EQ(p.unlockedLevel, unlock ? s.level : 0);
        EXPECT_EQ(box["boostLevelAvailable"], unlock ? s.level : s.level - 1);
        // The returned bar is full so that the overlay can show it, while the stored fraction is
        // already back at 0 for the next segment.
        if (unlock) {
            EXPECT_EQ(p.barValue, 1.0);
            EXPECT_EQ(box["currentRewardProgress"], 0);
        }
        // Read after the progress step, as it depends on what that step left in the box; an unlock
        // holds the overlay longer.
        EXPECT_EQ(successHoldMs(box), unlock ? 3100 : 1500);
    }
    EXPECT_EQ(box["current_obj_type"], "finished");
    EXPECT_EQ(box["boostLevelAvailable"], 4);
    EXPECT_FALSE(updateRewardProgress(box).ran);  // nothing left to unlock
    EXPECT_FALSE(endStandardGame(box, 100, {}).judged);
}

// Below level 1 the bar grows by a third for each update, starting from the stored fraction, so
// 1/3 becomes 2/3.
TEST(Objectives, ProgressAtLevelZeroAddsThirdsToTheStoredValue) {
    // After a cut-short overlay the stored fraction lags a third; the threshold still fills it.
    json box = freshBox();
    box["challenge_number"] = 3;  // challenge 2 passed, its overlay never ran
    box["currentRewardProgress"] = 1.0 / 3;
    EXPECT_NEAR(updateRewardProgress(box).barValue, 2.0 / 3, 1e-9);
    box["challenge_number"] = 4;
    const RewardProgress p = updateRewardProgress(box);
    EXPECT_EQ(p.barValue, 1.0);
    EXPECT_EQ(p.unlockedLevel, 1);

    box = freshBox();
    box["challenge_number"] = 2;
    box["currentRewardProgress"] = 0.9;
    // 0.9 and a third would come to about 1.23, so the bar is capped at 1. Number 2 is still short
    // of the threshold, and no level is given.
    EXPECT_EQ(updateRewardProgress(box).barValue, 1.0);
    EXPECT_EQ(box["boostLevelAvailable"], 0);  // full, but the level waits for its threshold
}

TEST(Objectives, Presentation) {
    json box = freshBox();
    auto current = currentChallenge(box);
    ASSERT_TRUE(current);
    EXPECT_EQ(current->firstLine, "Score 3 in one game");
    EXPECT_EQ(current->secondLine, "");

    EXPECT_EQ(describeChallenge("type2", 3)->secondLine, "");
    EXPECT_EQ(describeChallenge("type3", 1)->secondLine, "before losing 2 lives");
    EXPECT_EQ(describeChallenge("type4", 5)->secondLine, "before losing 1 life");

    // Passing challenge 4 moves the chain to row 2, but the overlay names row 1 of type4.
    box = boxAt("type4", 1, 4, 0);
    const JudgeResult r = endStandardGame(box, 3, {1, 3, 0});
    ASSERT_TRUE(r.passed);
    // The judgement's own kind and row must be used here, because the box has already moved on to
    // row 2 of type1, whose target is 5.
    const auto done = describeChallenge(r.kind, r.row);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->firstLine, "Score 3 in one game");
    EXPECT_EQ(done->secondLine, "before losing 1 life");
    EXPECT_EQ(currentChallenge(box)->firstLine, "Score 5 in one game");

    box["current_obj_type"] = "finished";
    box["current_obj_pos"] = 13;
    EXPECT_FALSE(currentChallenge(box));

    EXPECT_EQ(twoDigits(1), "01");
    EXPECT_EQ(twoDigits(7), "07");
    EXPECT_EQ(twoDigits(12), "12");
    EXPECT_EQ(twoDigits(49), "49");
}

// Zero and missing both draw as 0.1, while larger values such as 0.5 are drawn as they are. The
// boxes are const, so the lift affects the drawing and not the stored value.
TEST(Objectives, StoredEmptyProgressIsDrawnAsATenth) {
    const json empty = {{"currentRewardProgress", 0}}, unset = json::object(), half = {{"currentRewardProgress", 0.5}};
    EXPECT_EQ(displayedRewardProgress(empty), 0.1);
    EXPECT_EQ(displayedRewardProgress(unset), 0.1);
    EXPECT_EQ(displayedRewardProgress(half), 0.5);
}

}  // namespace
}  // namespace quillow
