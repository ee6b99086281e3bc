/*
 * Runs a chain of score challenges and works out the boost levels earned by passing them.
 * endStandardGame stores the score, adds it to the running total and has judgeChallenge compare
 * the right score with the current target; a pass writes the next challenge into the profile. One
 * row holds four kinds, so twelve rows make 48 challenges. The reward functions then compare the
 * challenge number, which rises by one per pass, with the thresholds. The profile carries all
 * state between games; the scores at lost lives must be recorded during play, before judging.
 */
#include "progress/objectives.h"

#include <algorithm>
#include <cstdio>

#include "app/profile.h"

namespace quillow {

namespace {

// The number is what gets judged and the text is only shown, so a change to one needs the same
// change in the other.
const Objectives kObjectives = {
    .type1 = {{{"Score 3 in one game", 3},
               {"Score 5 in one game", 5},
               {"Score 7 in one game", 7},
               {"Score 10 in one game", 10},
               {"Score 12 in one game", 12},
               {"Score 15 in one game", 15},
               {"Score 17 in one game", 17},
               {"Score 19 in one game", 19},
               {"Score 21 in one game", 21},
               {"Score 23 in one game", 23},
               {"Score 25 in one game", 25},
               {"Score 27 in one game", 27}}},
    .type2 = {{{"Score 5 in total", 5},
               {"Score 10 in total", 10},
               {"Score 15 in total", 15},
               {"Score 20 in total", 20},
               {"Score 25 in total", 25},
               {"Score 30 in total", 30},
               {"Score 35 in total", 35},
               {"Score 40 in total", 40},
               {"Score 45 in total", 45},
               {"Score 50 in total", 50},
               {"Score 55 in total", 55},
               {"Score 60 in total", 60}}},
    .type3 = {{{"Score 4 in one game", 4},
               {"Score 6 in one game", 6},
               {"Score 8 in one game", 8},
               {"Score 10 in one game", 10},
               {"Score 12 in one game", 12},
               {"Score 14 in one game", 14},
               {"Score 16 in one game", 16},
               {"Score 18 in one game", 18},
               {"Score 20 in one game", 20},
               {"Score 22 in one game", 22},
               {"Score 24 in one game", 24},
               {"Score 26 in one game", 26}}},
    .type4 = {{{"Score 3 in one game", 3},
               {"Score 4 in one game", 4},
               {"Score 5 in one game", 5},
               {"Score 6 in one game", 6},
               {"Score 7 in one game", 7},
               {"Score 8 in one game", 8},
               {"Score 9 in one game", 9},
               {"Score 10 in one game", 10},
               {"Score 11 in one game", 11},
               {"Score 12 in one game", 12},
               {"Score 13 in one game", 13},
               {"Score 14 in one game", 14}}},
};

// Which score a kind judges.
enum class Judged { FinalScore, ScoreTotal, AtSecondLifeLost, AtFirstLifeLost };

// What sets one kind of challenge apart: the score it looks at and what a pass changes. Judging
// and passing read these fields instead of testing for kinds by name.
struct KindRule {
    std::string_view kind;
    std::string_view secondLine;
    Judged judged;
    std::string_view next;  // kind after a pass
    bool resetsTotal;       // a pass starts the running total again (type1 feeds the next type2)
    bool advancesRow;       // a pass ends the row
};

// The chain runs type1, type2, type3, type4, then type1 of the following row. The total restarts
// when type1 is passed, so the type2 after it counts only later games, not the one that passed
// type1.
constexpr KindRule kKindRules[] = {
    {"type1", "", Judged::FinalScore, "type2", true, false},
    {"type2", "", Judged::ScoreTotal, "type3", false, false},
    {"type3", "before losing 2 lives", Judged::AtSecondLifeLost, "type4", false, false},
    {"type4", "before losing 1 life", Judged::AtFirstLifeLost, "type1", false, true},
};

// Deliberately has neither a rule nor a list: both lookups give null for it, which is how
// judgeChallenge knows that nothing is left to judge.
constexpr std::string_view kFinished = "finished";
constexpr int kRows = 12;

const KindRule* ruleFor(std::string_view kind) {
    for (const auto& r : kKindRules)
        if (r.kind == kind) return &r;
    return nullptr;
}

std::int64_t judgedValue(Judged judged, ProfileView profile, int finalScore, const ScoreBeforeLose& record) {
    switch (judged) {
        case Judged::FinalScore:
            return finalScore;
        case Judged::ScoreTotal:
            return profile.value(keys::score_total);
        case Judged::AtSecondLifeLost:
            return record.scoreAtOneLost;
        case Judged::AtFirstLifeLost:
            return record.scoreAtNoneLost;
    }
    return 0;
}

void applyPass(Profile profile, const KindRule& rule, int row, JudgeResult& result) {
    profile.set(keys::current_obj_type, std::string(rule.next));
    if (rule.resetsTotal) profile.set(keys::score_total, 0);
    if (rule.advancesRow) {
        profile.set(keys::current_obj_pos, row + 1);
        // Passing type4 in row 12 stores row 13 and first type1, the usual successor; this then
        // replaces type1 with the finished mark.
        if (row + 1 > kRows) {
            profile.set(keys::current_obj_type, std::string(kFinished));
            result.finishedChain = true;
        }
    }
    profile.set(keys::challenge_number, profile.value(keys::challenge_number) + 1);
    profile.set(keys::objective_shown, false);
    profile.set(keys::objective_done, true);
}

}  // namespace

const ObjectiveList* Objectives::list(std::string_view kind) const {
    if (kind == "type1") return &type1;
    if (kind == "type2") return &type2;
    if (kind == "type3") return &type3;
    if (kind == "type4") return &type4;
    return nullptr;
}

// Rows count from 1, so row 1 is element 0. Row 0, row 13 or an unknown kind gives null.
const ObjectiveRow* Objectives::row(std::string_view kind, int row) const {
    const ObjectiveList* l = list(kind);
    if (!l || row < 1 || row > kRows) return nullptr;
    return &(*l)[static_cast<size_t>(row - 1)];
}

const Objectives& objectives() { return kObjectives; }

std::optional<ChallengeText> describeChallenge(std::string_view kind, int row) {
    const ObjectiveRow* r = objectives().row(kind, row);
    if (!r) return std::nullopt;
    // The rule needs no null check: a row was found, so the kind is one of the four, and each of
    // them has a rule.
    return ChallengeText{std::string(r->description), std::string(ruleFor(kind)->secondLine)};
}

std::optional<ChallengeText> currentChallenge(ProfileView profile) {
    return describeChallenge(profile.value(keys::current_obj_type), profile.value(keys::current_obj_pos));
}

// Pads but does not cut: 7 gives "07", 123 stays "123".
std::string twoDigits(int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", n);
    return buf;
}

// Call it once per lost life with the score at that moment. Lives lost at 4, 9 and 11 points leave
// 4 in scoreAtNoneLost and 9 in scoreAtOneLost; the third only raises the count.
void recordLifeLost(ScoreBeforeLose& record, int score) {
    if (record.lost == 0) record.scoreAtNoneLost = score;
    if (record.lost == 1) record.scoreAtOneLost = score;
    ++record.lost;
}

JudgeResult judgeChallenge(Profile profile, int finalScore, const ScoreBeforeLose& record) {
    JudgeResult result;
    const std::string kind = profile.value(keys::current_obj_type);
    const int row = profile.value(keys::current_obj_pos);
    const KindRule* rule = ruleFor(kind);
    const ObjectiveRow* target = objectives().row(kind, row);
    if (!rule || !target) return result;  // finished (or a damaged chain): nothing to judge

    result.judged = true;
    result.kind = kind;
    result.row = row;
    // Reaching the target exactly is enough: in row 2 of type3, losing the second life at 6 points
    // passes.
    result.passed = judgedValue(rule->judged, profile, finalScore, record) >= target->required;
    // Kind and row went into the result beforehand, because applyPass overwrites both in the
    // profile; the caller learns which challenge was judged, not which comes next.
    if (result.passed) applyPass(profile, *rule, row, result);
    return result;
}

void addToScoreTotal(Profile profile, int score) {
    // Stops at the ceiling instead of wrapping; a game never takes points away.
    const std::int64_t total = profile.value(keys::score_total), add = std::max(score, 0);
    // Compares by subtraction, so the sum is not formed when it would pass the ceiling. Were the
    // ceiling 100, a total of 95 and a score of 10 would give 95 > 90 and store 100.
    profile.set(keys::score_total, total > kMaxScoreTotal - add ? kMaxScoreTotal : total + add);
}

JudgeResult endStandardGame(Profile profile, int score, const ScoreBeforeLose& record) {
    profile.set(keys::current_score, score);
    // Before judging, so that type2 counts this game too: a total of 3 and a score of 2 make 5 and
    // pass its first row.
    addToScoreTotal(profile, score);
    // Until this key is set no challenge is judged, though the score and the total above are
    // already kept.
    if (!profile.isSet(keys::scene_viewed)) return {};
    return judgeChallenge(profile, score, record);
}

void deriveRewards(Profile profile) {
    profile.set(keys::nextReward_atChallenge, kRewardThresholds);
    if (!profile.isSet(keys::challenge_number)) {
        profile.set(keys::challenge_number, keys::challenge_number.initial);
        return;
    }
    const int number = profile.value(keys::challenge_number);
    // Highest level whose threshold lies below the current challenge; none leaves the level alone.
    for (int level = kMaxBoostLevel; level >= 1; --level) {
        // The number is that of the current challenge, one more than those completed. With a
        // threshold of 5, number 5 is still short of the level and number 6 has earned it.
        if (number > kRewardThresholds[static_cast<size_t>(level - 1)]) {
            profile.set(keys::boostLevelAvailable, level);
            return;
        }
    }
}

RewardProgress updateRewardProgress(Profile profile) {
    RewardProgress result;
    int level = profile.value(keys::boostLevelAvailable);
    if (level < 0) level = 0;
    // At the top level no threshold is left to work towards, and t[level] below would lie past the
    // last one.
    if (level >= kMaxBoostLevel) return result;

    const auto t = profile.rewardThresholds();
    const int completed = profile.value(keys::challenge_number) - 1;
    const int target = t[static_cast<size_t>(level)];
    double progress;
    if (level == 0) {
        // Adds one step to the stored value, so at level 0 this must run once per passed
        // challenge. Higher levels compute the bar from the count instead: between thresholds 5
        // and 10, 7 completed give 2/5 = 0.4.
        progress = profile.value(keys::currentRewardProgress) + 1.0 / t[0];
    } else {
        const int previous = t[static_cast<size_t>(level - 1)];
        progress = static_cast<double>(completed - previous) / (target - previous);
    }
    progress = std::clamp(progress, 0.0, 1.0);  // a damaged box never over- or underfills the bar
    // The count decides, since summed fractions can end just below 1.
    if (completed == target) progress = 1;

    result.ran = true;
    result.barValue = progress;
    if (completed == target) {
        result.unlockedLevel = level + 1;
        profile.set(keys::boostLevelAvailable, level + 1);
        // The caller gets the full bar in barValue while the profile stores 0, so the next level
        // starts empty.
        progress = 0;
    }
    profile.set(keys::currentRewardProgress, progress);
    return result;
}

// Holds longer when the last pass earned a level. It compares with the threshold of the level
// already reached, so the level must have been raised first: at level 1 with threshold 5, 5
// completed give 3100 and 6 give 1500.
int successHoldMs(ProfileView profile) {
    const int level = profile.value(keys::boostLevelAvailable);
    const int completed = profile.value(keys::challenge_number) - 1;
    const bool justUnlocked = level >= 1 && level <= kMaxBoostLevel &&
                              completed == profile.rewardThresholds()[static_cast<size_t>(level - 1)];
    return justUnlocked ? 3100 : 1500;
}

// Only an exact 0 is shown as a tenth, so an empty bar still has something to see; the stored
// value does not change.
double displayedRewardProgress(ProfileView profile) {
    const double p = profile.value(keys::currentRewardProgress);
    return p == 0 ? 0.1 : p;
}

}  // namespace quillow
