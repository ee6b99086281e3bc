/*
 * Decides whether a profile is one the game itself could have written, and gives the first reason
 * when it is not. impossibleStartState reads the profile through a StartState, which checks type
 * and range key by key and remembers the first refusal. Checks that combine several keys run only
 * while nothing has been refused, because they need usable values. An unset key is not a fault: it
 * reads as its start-up default or is passed over.
 */
#include "app/start_state_check.h"

#include <cmath>
#include <string_view>

#include "app/modes.h"
#include "app/profile.h"
#include "progress/objectives.h"

namespace quillow {

namespace {

using nlohmann::json;

// Reads one key of the profile; every check says what it found, so a refusal names the key.
class StartState {
public:
    // Keeps a reference, so the profile must outlive this object.
    explicit StartState(const json& profile) : p_(profile) {}

    // Returns a pointer into the profile, or null for an unset key. The profile must be an object,
    // which impossibleStartState makes sure of first.
    const json* find(std::string_view key) const {
        const auto it = p_.find(key);
        return it == p_.end() ? nullptr : &*it;
    }

    // A whole number in [lo, hi]; an unset key reads as `unset` (the start-up default fills it).
    std::optional<long long> whole(std::string_view key, long long lo, long long hi, long long unset) {
        // Returns nothing only after a refusal, so a caller that finds why() empty may read the
        // result. A number stored as 5.0 counts as 5.
        const json* v = find(key);
        if (!v) return unset;
        if (!v->is_number() || !std::isfinite(v->get<double>()) || v->get<double>() != std::floor(v->get<double>()))
            return refuse(std::string(key) + " is not a whole number"), std::nullopt;
        const double d = v->get<double>();
        // Compared as doubles before the cast, since converting a value such as 1e300 to long long
        // would be undefined.
        if (d < static_cast<double>(lo) || d > static_cast<double>(hi))
            return refuse(std::string(key) + " is " + v->dump() + " (the game writes " +
                          (lo == hi ? std::to_string(lo) : std::to_string(lo) + " to " + std::to_string(hi)) + ")"),
                   std::nullopt;
        return static_cast<long long>(d);
    }

    void boolean(std::string_view key) {
        const json* v = find(key);
        if (v && !v->is_boolean()) refuse(std::string(key) + " is not true or false");
    }

    // A flag the game only ever sets to one value.
    void onlyEver(std::string_view key, bool value) {
        const json* v = find(key);
        // Compares type as well as value, so a 1 in place of true is refused too. An unset key
        // passes.
        if (v && *v != value)
            refuse(std::string(key) + " is " + v->dump() + " (the game only writes " + (value ? "true" : "false") +
                   ")");
    }

    // A value of the wrong type gives an empty string as well as a refusal, so callers test why()
    // before they judge the text.
    std::string text(std::string_view key, std::string_view unset) {
        const json* v = find(key);
        if (!v) return std::string(unset);
        if (!v->is_string()) return refuse(std::string(key) + " is not a text"), std::string();
        return v->get<std::string>();
    }

    void refuse(std::string why) {
        // The first reason stays; later checks still run but cannot replace it.
        if (!why_) why_ = std::move(why);
    }
    const std::optional<std::string>& why() const { return why_; }

private:
    const json& p_;
    std::optional<std::string> why_;
};

// Gives the place of a kind within its row, 1 to 4, or 0 for a name that is none of them.
int kindNumber(const std::string& kind) {
    static constexpr std::string_view kKinds[] = {"type1", "type2", "type3", "type4"};
    for (int i = 0; i < 4; ++i)
        if (kind == kKinds[i]) return i + 1;
    return 0;
}

}  // namespace

// Searches from the highest level down, so the first threshold passed decides. The comparison is
// strict: with thresholds 3, 12, 24 and 48, challenge 12 still gives level 1 and challenge 13
// gives level 2.
int boostLevelUnlockedAt(int challengeNumber) {
    for (int level = kMaxBoostLevel; level >= 1; --level)
        if (challengeNumber > kRewardThresholds[static_cast<size_t>(level - 1)]) return level;
    return 0;
}

std::optional<std::string> impossibleStartState(const json& profile, const std::string& mode) {
    if (!profile.is_object()) return "the profile is not a record";
    StartState s(profile);

    // Lives: every game starts with myLives, which only the start-up default writes; a rewarded
    // video sets extraLives to 10 and each game that uses the extra life lowers it by one.
    s.whole(keys::myLives.name, keys::myLives.initial, keys::myLives.initial, keys::myLives.initial);
    // The result is dropped because only a possible refusal matters here.
    s.whole(keys::extraLives.name, 0, 10, 0);

    // The chain: kind and row, and the running number that follows from them.
    const std::string kind = s.text(keys::current_obj_type.name, keys::current_obj_type.initial);
    // Rows 1 to 12 hold challenges; 13 is valid only together with "finished", which is tested
    // below.
    const auto row = s.whole(keys::current_obj_pos.name, 1, 13, keys::current_obj_pos.initial);
    const auto number = s.whole(keys::challenge_number.name, 1, 49, keys::challenge_number.initial);
    const auto level = s.whole(keys::boostLevelAvailable.name, 0, kMaxBoostLevel, keys::boostLevelAvailable.initial);
    if (!s.why() && kind != "finished" && kindNumber(kind) == 0)
        s.refuse("current_obj_type is \"" + kind + "\" (not a kind of challenge)");
    // Without a refusal, row, number and level all hold a value, so they can be dereferenced
    // below.
    if (!s.why()) {
        const bool finished = kind == "finished";
        // Four challenges to a row: type3 in row 5 is 4 * 4 + 3 = 19, and type4 in row 12 is 48,
        // which leaves 49 for a finished chain. Number 19 in turn calls for boost level 2, as it
        // is past 12 but not past 24.
        const long long expected = finished ? 49 : 4 * (*row - 1) + kindNumber(kind);
        if ((finished && *row != 13) || (!finished && *row > 12))
            s.refuse("current_obj_pos " + std::to_string(*row) + " does not go with " + kind);
        else if (*number != expected)
            s.refuse("challenge_number " + std::to_string(*number) + " does not follow from " + kind + " row " +
                     std::to_string(*row) + " (" + std::to_string(expected) + ")");
        else if (*level != boostLevelUnlockedAt(static_cast<int>(*number)))
            s.refuse("boostLevelAvailable " + std::to_string(*level) + " is not what challenge " +
                     std::to_string(*number) + " has unlocked (" +
                     std::to_string(boostLevelUnlockedAt(static_cast<int>(*number))) + ")");
    }
    // Compares the whole list, so its order and length count as well.
    if (const json* t = s.find(keys::nextReward_atChallenge.name); t && *t != json(kRewardThresholds))
        s.refuse("nextReward_atChallenge is not 3, 12, 24, 48");
    // The progress bar's fill does not change a game; only its range is the game's.
    if (const json* f = s.find(keys::currentRewardProgress.name);
        f && (!f->is_number() || !(f->get<double>() >= 0 && f->get<double>() <= 1)))
        s.refuse("currentRewardProgress is not between 0 and 1");

    s.whole(keys::score_total.name, 0, kMaxScoreTotal, 0);
    s.whole(keys::current_score.name, 0, 1'000'000'000, 0);
    if (s.find(keys::scene_viewed.name)) s.whole(keys::scene_viewed.name, 1, 13, 1);
    for (const auto key : {keys::objective_done.name, keys::objective_shown.name, keys::isMusicPlaying.name,
                           keys::firstScreenEntry.name, keys::score_will_upload.name})
        s.boolean(key);
    // The tutorial flags may be true or unset; a stored false is refused. For firstPlay it is the
    // other way round.
    s.onlyEver(keys::tutorial_single_done.name, true);
    s.onlyEver(keys::tutorial_multi_done.name, true);
    s.onlyEver(keys::firstPlay.name, false);
    const std::string selected = s.text(keys::currentGameMode.name, keys::currentGameMode.initial);
    if (!s.why() && selected != kSceneGameSingle && selected != kSceneGameMulti)
        s.refuse("currentGameMode is \"" + selected + "\"");
    // Checks the mode asked for, apart from the one the profile has selected; the two need not be
    // the same.
    if (!s.why() && mode != kSceneGameSingle && mode != kSceneGameMulti) s.refuse("no game mode " + mode);
    // Empty when every check has passed.
    return s.why();
}

}  // namespace quillow
