#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/modes.h"

namespace quillow {

// The profile box "scores": its keys, their types and their start-up defaults, in one table
// (app/profile.h reads and writes the box through them).
//
// The box stays a plain JSON record in memory (that is what is saved, byte for byte as before);
// the game reads and writes it through `Profile` with the named keys below:
//
//     Profile profile = ctx.profile();
//     int lives = profile.value(keys::myLives);                    // the table's default when unset
//     int last = profile.get(keys::current_score).value_or(0);     // a key with no default
//     profile.set(keys::extraLives, lives - 1);
//
// A stored value of the wrong type reads as unset. Start-up removes such values anyway (see
// `sanitizeBox`), with the same check the accessors use.

extern const char* const kBoxName;  // "scores"

// Counts of completed challenges at which boost levels 1 to 4 unlock (`nextReward_atChallenge`).
using RewardThresholds = std::array<int, 4>;

// What a key is stored in: the box itself, or one entry of `createdAccount`.
struct InBox {};
struct InAccount {};

// A named key holding a T: int (whole numbers), int64_t (counters that grow for ever), double
// (fractions), bool, std::string or RewardThresholds.
template <class T, class In = InBox>
struct Key {
    std::string_view name;
};

// How a key's default is written down (a std::string cannot be a compile-time constant).
template <class T>
struct DefaultOf {
    using type = T;
};
template <>
struct DefaultOf<std::string> {
    using type = std::string_view;
};

// A key filled with `initial` when it is unset (at start-up for the box; when the record is made
// for an account entry). Reading it never needs a fallback of its own.
template <class T, class In = InBox>
struct DefaultedKey : Key<T, In> {
    typename DefaultOf<T>::type initial;
};

namespace keys {
// Filled at every start-up when unset, in this order.
inline constexpr DefaultedKey<int> myLives{{"myLives"}, 4};
inline constexpr DefaultedKey<int> extraLives{{"extraLives"}, 0};
inline constexpr DefaultedKey<int> current_obj_pos{{"current_obj_pos"}, 1};
inline constexpr DefaultedKey<std::string> current_obj_type{{"current_obj_type"}, "type1"};
inline constexpr DefaultedKey<bool> objective_done{{"objective_done"}, false};
inline constexpr DefaultedKey<std::int64_t> score_total{{"score_total"}, 0};
inline constexpr DefaultedKey<bool> objective_shown{{"objective_shown"}, false};
inline constexpr DefaultedKey<int> boostLevelAvailable{{"boostLevelAvailable"}, 0};
inline constexpr Key<RewardThresholds> nextReward_atChallenge{"nextReward_atChallenge"};  // rewritten every start
inline constexpr DefaultedKey<int> challenge_number{{"challenge_number"}, 1};             // set with the thresholds
inline constexpr DefaultedKey<double> currentRewardProgress{{"currentRewardProgress"}, 0};
inline constexpr DefaultedKey<bool> isMusicPlaying{{"isMusicPlaying"}, true};
inline constexpr DefaultedKey<std::string> currentGameMode{{"currentGameMode"}, kSceneGameSingle};
inline constexpr std::string_view createdAccount = "createdAccount";  // created whole, see `Profile::account`
// Written when their event first happens.
inline constexpr Key<bool> tutorial_single_done{kGameModes[0].tutorialKey};
inline constexpr Key<bool> tutorial_multi_done{kGameModes[1].tutorialKey};
inline constexpr Key<int> current_score{"current_score"};
inline constexpr Key<int> scene_viewed{"scene_viewed"};
inline constexpr Key<bool> firstScreenEntry{"firstScreenEntry"};
inline constexpr Key<std::string> myLocation{"myLocation"};
inline constexpr Key<bool> noCity{"noCity"};
inline constexpr Key<std::string> platform{"platform"};
inline constexpr Key<bool> score_will_upload{"score_will_upload"};
inline constexpr Key<bool> firstPlay{"firstPlay"};
// The player's progress account on the score server, which follows every game of this profile
// (online/progress_queue.h): its id, and the token that lets only this profile add games to it.
inline constexpr Key<std::string> progressId{"progressId"};
inline constexpr Key<std::string> progressToken{"progressToken"};

// The tutorial flag of a mode.
constexpr Key<bool> tutorialDone(const GameMode& mode) { return {mode.tutorialKey}; }
}  // namespace keys

// The running total only grows, and stops at the largest whole number that every reader of the
// profile keeps exactly (a double's 2^53 - 1, the browser's JSON included); a recording's
// start may hold anything from 0 to this.
inline constexpr std::int64_t kMaxScoreTotal = (std::int64_t{1} << 53) - 1;

namespace accountField {
inline constexpr Key<bool, InAccount> created{"created"};
inline constexpr Key<std::string, InAccount> username{"username"};
inline constexpr Key<int, InAccount> highscore{"highscore"};
inline constexpr Key<std::string, InAccount> db{"db"};  // filled from the mode's score class
inline constexpr DefaultedKey<bool, InAccount> need_to_upload_highscore{{"need_to_upload_highscore"}, false};
inline constexpr DefaultedKey<bool, InAccount> already_displayed_highscore{{"already_displayed_highscore"}, false};
inline constexpr Key<int, InAccount> dailyBest{"dailyBest"};
inline constexpr Key<int, InAccount> currentDay{"currentDay"};
// From the server's create answer; proves the record is ours.
inline constexpr Key<std::string, InAccount> writeToken{"writeToken"};
}  // namespace accountField

// The views that read and write the box through these keys (app/profile.h).
class ProfileView;
class Profile;

}  // namespace quillow
