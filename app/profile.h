#pragma once
#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/modes.h"

namespace quillow {

// The profile box "scores": its keys, their types and their start-up defaults, in one table, and
// typed access to them.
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

// A named key holding a T: int (whole numbers), double (fractions), bool, std::string or
// RewardThresholds.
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
inline constexpr DefaultedKey<int> score_total{{"score_total"}, 0};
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

// The tutorial flag of a mode.
constexpr Key<bool> tutorialDone(const GameMode& mode) { return {mode.tutorialKey}; }
}  // namespace keys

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

// The one conversion between a stored value and what the game reads: nullopt when the value is
// not a T (for int, also a number outside int's range; for RewardThresholds, anything but four
// rising whole numbers).
template <class T>
std::optional<T> decodeValue(const nlohmann::json& v);
template <>
std::optional<int> decodeValue<int>(const nlohmann::json& v);
template <>
std::optional<double> decodeValue<double>(const nlohmann::json& v);
template <>
std::optional<bool> decodeValue<bool>(const nlohmann::json& v);
template <>
std::optional<std::string> decodeValue<std::string>(const nlohmann::json& v);
template <>
std::optional<RewardThresholds> decodeValue<RewardThresholds>(const nlohmann::json& v);

// Reads of one record: the box, or an account entry.
template <class In>
class RecordView {
public:
    RecordView(const nlohmann::json& record) : record_(&record) {}  // NOLINT: a box converts on purpose
    RecordView(const nlohmann::json&&) = delete;                    // would outlive its record

    // The stored value; nullopt when unset or not a T.
    template <class T>
    std::optional<T> get(const Key<T, In>& key) const {
        if (!record_->is_object()) return std::nullopt;
        const auto it = record_->find(key.name);
        return it == record_->end() ? std::nullopt : decodeValue<T>(*it);
    }
    // The stored value, or the key's default.
    template <class T>
    T value(const DefaultedKey<T, In>& key) const {
        if (auto v = get<T>(key)) return *std::move(v);
        return T(key.initial);
    }
    template <class T>
    bool isSet(const Key<T, In>& key) const {
        return record_->is_object() && record_->contains(key.name);
    }
    const nlohmann::json& json() const { return *record_; }

protected:
    const nlohmann::json* record_;
};

template <class In>
class Record : public RecordView<In> {
public:
    Record(nlohmann::json& record) : RecordView<In>(record), mutable_(&record) {}  // NOLINT: as above
    using RecordView<In>::json;

    template <class T>
    void set(const Key<T, In>& key, const std::type_identity_t<T>& v) {
        (*mutable_)[std::string(key.name)] = v;
    }
    template <class T>
    void unset(const Key<T, In>& key) {
        if (mutable_->is_object()) mutable_->erase(std::string(key.name));
    }
    nlohmann::json& json() { return *mutable_; }

private:
    nlohmann::json* mutable_;
};

using AccountView = RecordView<InAccount>;
using Account = Record<InAccount>;

// The whole box.
class ProfileView : public RecordView<InBox> {
public:
    using RecordView<InBox>::RecordView;
    // The mode's entry of `createdAccount`; an empty record when it is missing.
    AccountView account(const GameMode& mode) const;
    // `nextReward_atChallenge` as stored, or the standard thresholds.
    RewardThresholds rewardThresholds() const;
};

class Profile : public ProfileView {
public:
    Profile(nlohmann::json& box) : ProfileView(box), box_(&box) {}  // NOLINT: a box converts on purpose
    using ProfileView::account;
    using ProfileView::json;

    template <class T>
    void set(const Key<T, InBox>& key, const std::type_identity_t<T>& v) {
        Record<InBox>(*box_).set(key, v);
    }
    template <class T>
    void unset(const Key<T, InBox>& key) {
        Record<InBox>(*box_).unset(key);
    }
    // The mode's entry of `createdAccount`, made an empty record when missing or damaged.
    Account account(const GameMode& mode);
    nlohmann::json& json() { return *box_; }

private:
    nlohmann::json* box_;
};

// --- The key table ------------------------------------------------------------------------------

struct ProfileKey {
    std::string_view name;
    bool (*valid)(const nlohmann::json& value);    // the accessors' own check of the type
    std::optional<nlohmann::json> startupDefault;  // filled when unset at start-up
    std::vector<std::string> allowed = {};         // for strings naming a fixed set
};

// Every key the game knows. Keys without a default stay unset until their event happens.
const std::vector<ProfileKey>& profileKeys();
// Fields of one `createdAccount` entry.
const std::vector<ProfileKey>& accountFields();
const ProfileKey* findProfileKey(std::string_view name);

// A fresh `createdAccount` record: both entries with only db and the two flags set.
nlohmann::json newCreatedAccount();

// Checks a box read from storage. A value of the wrong type for a known key (or a field of
// `createdAccount`) is removed, so that key reads as unset; everything else survives. Returns
// the removed keys ("createdAccount.gamesingle.highscore" for a field), for one log line.
std::vector<std::string> sanitizeBox(nlohmann::json& box);

// Start-up step 8: the defaults in their order, the thresholds, the challenge number and the
// unlocked boost level, then the rest.
void fillDefaults(nlohmann::json& box);

}  // namespace quillow
