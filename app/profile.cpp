/*
 * Decodes the JSON values of the profile box into typed ones and keeps the box well formed. Each
 * `decodeValue` gives nullopt for a value of the wrong type or out of range, and the key tables
 * use the same functions as their validity checks. `sanitizeBox` walks those tables and erases
 * what fails; `fillDefaults` walks the top-level table and adds what is absent. Sanitizing has to
 * come first, so that an erased key that has a default gets it back.
 */
#include "app/profile.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "app/modes.h"
#include "progress/objectives.h"

namespace quillow {

using nlohmann::json;

const char* const kBoxName = "scores";

template <>
std::optional<int> decodeValue<int>(const json& v) {
    constexpr auto lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
    // Unsigned numbers are tested first because the library's `is_number_integer` is true for them
    // as well, and a value above the signed 64-bit maximum would not survive being read as signed.
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        return n <= static_cast<std::uint64_t>(hi) ? std::optional<int>(static_cast<int>(n)) : std::nullopt;
    }
    if (v.is_number_integer()) {
        const auto n = v.get<std::int64_t>();
        return n >= lo && n <= hi ? std::optional<int>(static_cast<int>(n)) : std::nullopt;
    }
    if (v.is_number_float()) {  // its whole part, as the game has always read it
        const double d = v.get<double>();
        // The range is checked before the cast, since casting a double that does not fit an int is
        // undefined. The fraction is dropped towards zero: 3.9 gives 3 and -3.9 gives -3. The
        // check uses the full value, so 2147483647.5 is refused.
        return std::isfinite(d) && d >= lo && d <= hi ? std::optional<int>(static_cast<int>(d)) : std::nullopt;
    }
    return std::nullopt;
}

template <>
std::optional<std::int64_t> decodeValue<std::int64_t>(const json& v) {
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        return n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::optional<std::int64_t>(static_cast<std::int64_t>(n))
                   : std::nullopt;
    }
    // What reaches this test is signed, the unsigned numbers having returned above, so it needs no
    // range check.
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) {  // its whole part, as for int; 2^63 itself is already out of range
        const double d = v.get<double>();
        // The upper bound is written as a strict test against 2^63 because the largest int64 has
        // no exact double: converted, it rounds up to 2^63, and a `<=` test would let that value
        // through to the cast.
        return std::isfinite(d) && d >= -0x1p63 && d < 0x1p63
                   ? std::optional<std::int64_t>(static_cast<std::int64_t>(d))
                   : std::nullopt;
    }
    return std::nullopt;
}

template <>
std::optional<double> decodeValue<double>(const json& v) {
    // Whole numbers are accepted too, so a value stored as 0 reads back as 0.0.
    return v.is_number() ? std::optional<double>(v.get<double>()) : std::nullopt;
}

template <>
std::optional<bool> decodeValue<bool>(const json& v) {
    return v.is_boolean() ? std::optional<bool>(v.get<bool>()) : std::nullopt;
}

template <>
std::optional<std::string> decodeValue<std::string>(const json& v) {
    return v.is_string() ? std::optional<std::string>(v.get<std::string>()) : std::nullopt;
}

template <>
std::optional<RewardThresholds> decodeValue<RewardThresholds>(const json& v) {
    RewardThresholds t{};
    if (!v.is_array() || v.size() != t.size()) return std::nullopt;
    for (size_t i = 0; i < t.size(); ++i) {
        // Entries follow the int rules, fraction dropped, before they are compared: a table
        // beginning 10, 10.7 is refused because both read as 10. One bad entry refuses the whole
        // table.
        const auto n = decodeValue<int>(v[i]);
        if (!n || (i > 0 && *n <= t[i - 1])) return std::nullopt;  // rising, so no level is empty
        t[i] = *n;
    }
    return t;
}

AccountView ProfileView::account(const GameMode& mode) const {
    // Static, so that the empty record still exists after the call for the view handed back on it.
    // Reading never adds anything to the box; a missing or damaged entry looks like an empty
    // account.
    static const nlohmann::json kNone = nlohmann::json::object();
    const auto accounts = record_->find(keys::createdAccount);
    if (accounts == record_->end() || !accounts->is_object()) return kNone;
    const auto entry = accounts->find(mode.accountKey);
    return entry != accounts->end() && entry->is_object() ? AccountView(*entry) : AccountView(kNone);
}

RewardThresholds ProfileView::rewardThresholds() const {
    return get(keys::nextReward_atChallenge).value_or(kRewardThresholds);
}

Account Profile::account(const GameMode& mode) {
    // Unlike the reading version, this one creates what it needs. `operator[]` inserts null for a
    // missing key, and null is not an object, so missing and damaged entries are both replaced by
    // an empty object. The box itself must be an object or null, as the library throws for other
    // types.
    auto& accounts = (*box_)[std::string(keys::createdAccount)];
    if (!accounts.is_object()) accounts = nlohmann::json::object();
    auto& entry = accounts[mode.accountKey];
    if (!entry.is_object()) entry = nlohmann::json::object();
    return entry;
}

// A name that is not a game scene falls back to the first mode, so "retry" gives "gamesingle".
std::string modeKey(const std::string& gameMode) { return quillow::gameMode(gameMode).accountKey; }

Account modeAccount(Profile profile, const std::string& gameMode) {
    return profile.account(quillow::gameMode(gameMode));
}

namespace {

template <class T>
bool validAs(const json& v) {
    // Valid means that it decodes, so the check and the typed decoding cannot disagree about a
    // value.
    return decodeValue<T>(v).has_value();
}
bool isRecord(const json& v) { return v.is_object(); }

// Defaults are stored as the table has always written them: a whole number as a whole number
// (a new profile holds "currentRewardProgress": 0, not 0.0).
json stored(int v) { return v; }
json stored(std::int64_t v) { return v; }
json stored(bool v) { return v; }
json stored(std::string_view v) { return std::string(v); }
json stored(double v) {
    // Below 1e15 a whole double is exact and fits the integer, so 0.0 is stored as 0 while 0.5
    // stays a double.
    if (v == std::floor(v) && std::abs(v) < 1e15) return static_cast<std::int64_t>(v);
    return v;
}

template <class T, class In>
ProfileKey row(const Key<T, In>& key, std::vector<std::string> allowed = {}) {
    // With no startup default, `fillDefaults` leaves the key absent until something writes it.
    return {key.name, &validAs<T>, std::nullopt, std::move(allowed)};
}
template <class T, class In>
ProfileKey row(const DefaultedKey<T, In>& key, std::vector<std::string> allowed = {}) {
    return {key.name, &validAs<T>, stored(key.initial), std::move(allowed)};
}

// Order matters: the defaults are filled in exactly this order.
const std::vector<ProfileKey> kKeys = {
    row(keys::myLives),
    row(keys::extraLives),
    row(keys::current_obj_pos),
    row(keys::current_obj_type, {"type1", "type2", "type3", "type4", "finished"}),
    row(keys::objective_done),
    row(keys::score_total),
    row(keys::objective_shown),
    row(keys::boostLevelAvailable),
    row(keys::nextReward_atChallenge),  // rewritten, see fillDefaults
    row(keys::challenge_number),        // set with the thresholds
    row(keys::currentRewardProgress),
    row(keys::isMusicPlaying),
    row(keys::currentGameMode, {kSceneGameSingle, kSceneGameMulti}),
    {keys::createdAccount, &isRecord, std::nullopt},  // created whole, see fillDefaults
    // Written when their event first happens.
    row(keys::tutorial_single_done),
    row(keys::tutorial_multi_done),
    row(keys::current_score),
    row(keys::scene_viewed),
    row(keys::firstScreenEntry),
    row(keys::myLocation),
    row(keys::noCity),
    row(keys::platform),
    row(keys::score_will_upload),
    row(keys::firstPlay),
    row(keys::progressId),
    row(keys::progressToken),
};

// Used for checking fields only. Initial values in these keys are not filled in at startup;
// `newCreatedAccount` writes the ones a new entry begins with.
const std::vector<ProfileKey> kAccountFields = {
    row(accountField::created),
    row(accountField::username),
    row(accountField::highscore),
    row(accountField::db),
    row(accountField::need_to_upload_highscore),
    row(accountField::already_displayed_highscore),
    row(accountField::dailyBest),
    row(accountField::currentDay),
    row(accountField::writeToken),
};

bool isValid(const ProfileKey& k, const json& v) {
    if (!k.valid(v)) return false;
    if (k.allowed.empty()) return true;
    // An allowed list may only be given to a string key: `get_ref` throws for any other type, and
    // the check above has established only that the value fits the key's own type.
    const auto& s = v.get_ref<const std::string&>();
    for (const auto& a : k.allowed)
        if (a == s) return true;
    return false;
}

// Removes invalid fields of one record; returns their names under `prefix`.
void sanitizeFields(json& record, const std::vector<ProfileKey>& fields, const std::string& prefix,
                    std::vector<std::string>& removed) {
    // The walk goes over the known fields, not over the record, so keys that the table does not
    // list are left untouched.
    for (const auto& f : fields) {
        auto it = record.find(f.name);
        if (it != record.end() && !isValid(f, *it)) {
            record.erase(it);
            removed.push_back(prefix + std::string(f.name));
        }
    }
}

void sanitizeAccount(json& box, std::vector<std::string>& removed) {
    // Runs after the top-level pass, which has already erased a `createdAccount` that is not an
    // object, so what is found here can be searched by mode.
    auto it = box.find(keys::createdAccount);
    if (it == box.end()) return;
    for (const auto& mode : kGameModes) {
        const char* entry = mode.accountKey;
        auto e = it->find(entry);
        if (e == it->end()) continue;
        if (!e->is_object()) {
            it->erase(e);
            removed.push_back(std::string("createdAccount.") + entry);
            continue;
        }
        // The prefix makes the reported name a full path, such as
        // "createdAccount.gamesingle.highscore".
        sanitizeFields(*e, kAccountFields, std::string("createdAccount.") + entry + ".", removed);
    }
}

}  // namespace

const std::vector<ProfileKey>& profileKeys() { return kKeys; }
const std::vector<ProfileKey>& accountFields() { return kAccountFields; }

const ProfileKey* findProfileKey(std::string_view name) {
    for (const auto& k : kKeys)
        if (name == k.name) return &k;
    return nullptr;
}

json newCreatedAccount() {
    json accounts = json::object();
    for (const auto& mode : kGameModes) {
        json entry = json::object();
        // `account` writes into `entry`, so the move into `accounts` has to wait until the last
        // field is set.
        Account account(entry);
        account.set(accountField::db, mode.scoreClass);
        account.set(accountField::need_to_upload_highscore, accountField::need_to_upload_highscore.initial);
        account.set(accountField::already_displayed_highscore, accountField::already_displayed_highscore.initial);
        accounts[mode.accountKey] = std::move(entry);
    }
    return accounts;
}

std::vector<std::string> sanitizeBox(json& box) {
    std::vector<std::string> removed;
    // A box of another type holds no fields to check, so it is replaced and reported as a single
    // removal.
    if (!box.is_object()) {
        box = json::object();
        removed.push_back("(the whole box)");
        return removed;
    }
    sanitizeFields(box, kKeys, "", removed);
    sanitizeAccount(box, removed);
    return removed;
}

void fillDefaults(json& box) {
    for (const auto& k : kKeys) {
        // This branch has no `contains` test: the rewards are derived on every call, at this key's
        // place in the table, after the keys listed above it have been handled.
        if (k.name == keys::nextReward_atChallenge.name) {
            deriveRewards(box);  // the thresholds, then the challenge number and the unlocked level
        } else if (k.name == keys::challenge_number.name) {
            continue;
        } else if (k.name == keys::createdAccount) {
            if (!box.contains(k.name)) box[std::string(k.name)] = newCreatedAccount();
        } else if (k.startupDefault && !box.contains(k.name)) {
            // Presence is all that is tested, so a stored value is kept even if it is of the wrong
            // type; removing those is left to `sanitizeBox`.
            box[std::string(k.name)] = *k.startupDefault;
        }
    }
}

}  // namespace quillow
