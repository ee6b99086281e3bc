#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "app/profile_keys.h"

// The challenge chain: 48 challenges, four kinds taken in turn over twelve rows, judged at the end
// of every standard game. Completing challenges 3, 12, 24 and 48 unlocks boost levels 1 to 4.
//
// Everything here works on the profile (unset = key absent) and never saves it: each function
// says whether the caller must save afterwards.

namespace quillow {

struct ObjectiveRow {
    std::string_view description;
    int required;
};
using ObjectiveList = std::array<ObjectiveRow, 12>;

// The four lists `type1`..`type4`. Row r of a list is element r - 1.
struct Objectives {
    ObjectiveList type1, type2, type3, type4;

    // The list named "type1".."type4"; null for "finished" or anything else.
    const ObjectiveList* list(std::string_view kind) const;
    // Row 1..12 of a kind; null when either is out of range.
    const ObjectiveRow* row(std::string_view kind, int row) const;
};
const Objectives& objectives();

// The reward thresholds, written to `nextReward_atChallenge` at every start-up.
inline constexpr RewardThresholds kRewardThresholds = {3, 12, 24, 48};
inline constexpr int kMaxBoostLevel = static_cast<int>(kRewardThresholds.size());  // one threshold per level

// --- Presentation -------------------------------------------------------------------------------

struct ChallengeText {
    std::string firstLine;   // the row's description
    std::string secondLine;  // "before losing 2 lives" / "before losing 1 life", empty for type1/type2
};
// The text of one challenge; nullopt for "finished" or an unknown kind/row.
std::optional<ChallengeText> describeChallenge(std::string_view kind, int row);
// The current challenge of the box (`current_obj_type`, `current_obj_pos`); nullopt once finished.
std::optional<ChallengeText> currentChallenge(ProfileView profile);
// A challenge or threshold number as shown: two digits, "07", "12", "49".
std::string twoDigits(int n);

// --- One game -----------------------------------------------------------------------------------

// The score held when lives were lost in one standard game; zeros when the game scene is created.
struct ScoreBeforeLose {
    int lost = 0;
    int scoreAtNoneLost = 0;
    int scoreAtOneLost = 0;
};
// Called at each life actually lost (not the final miss, not the tutorial).
void recordLifeLost(ScoreBeforeLose& record, int score);

struct JudgeResult {
    bool judged = false;  // false when nothing was judged (chain finished, or not yet allowed)
    std::string kind;     // the kind judged ("type1".."type4")
    int row = 0;          // the row judged: the overlay describes this challenge
    bool passed = false;
    bool finishedChain = false;  // this pass completed challenge 48
};

// Judges the current challenge against a game that has just ended. On a pass the chain moves on,
// `challenge_number` rises, `objective_shown` = false and `objective_done` = true:
// the caller must save when `passed`. `score_total` must already include this game.
JudgeResult judgeChallenge(Profile profile, int finalScore, const ScoreBeforeLose& record);

// Adds a finished game's score (either mode) to `score_total`, which stops at kMaxScoreTotal; no
// save of its own.
void addToScoreTotal(Profile profile, int score);

// The standard mode's bookkeeping at the end of a game: `current_score` = score, `score_total` +=
// score, and the judgement only once the results screen has been seen (`scene_viewed` set), so
// the first games after installation are never judged. The caller must save afterwards.
JudgeResult endStandardGame(Profile profile, int score, const ScoreBeforeLose& record);

// --- Rewards ------------------------------------------------------------------------------------

// Start-up: rewrites `nextReward_atChallenge` and re-derives `boostLevelAvailable` from
// `challenge_number`, repairing a level earned but not yet unlocked. Run after the defaults; the
// start-up sequence saves.
void deriveRewards(Profile profile);

struct RewardProgress {
    bool ran = false;       // false when every level is already unlocked (nothing changed)
    double barValue = 0;    // value to show on the bar (1 when a threshold was reached)
    int unlockedLevel = 0;  // the level just unlocked, 0 when none
};
// The success overlay's step after a pass: advances `currentRewardProgress` and unlocks the next
// level at its threshold (then the progress starts again from 0). The caller must save when `ran`.
RewardProgress updateRewardProgress(Profile profile);

// How long the success overlay holds: 3100 ms when the pass just unlocked a level, else 1500 ms.
int successHoldMs(ProfileView profile);

// The stored progress as drawn outside the success overlay: an empty bar is drawn as 0.1.
double displayedRewardProgress(ProfileView profile);

}  // namespace quillow
