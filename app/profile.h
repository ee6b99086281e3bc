#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/profile_keys.h"

namespace quillow {

// The one conversion between a stored value and what the game reads: nullopt when the value is
// not a T (for int and int64_t, also a number outside its range; for RewardThresholds, anything but four
// rising whole numbers).
template <class T>
std::optional<T> decodeValue(const nlohmann::json& v);
template <>
std::optional<int> decodeValue<int>(const nlohmann::json& v);
template <>
std::optional<std::int64_t> decodeValue<std::int64_t>(const nlohmann::json& v);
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

// Key of the mode's account record in `createdAccount` ("gamesingle" or "gamemulti"), and the
// record itself, made an empty record when missing or damaged; by the mode's scene name.
std::string modeKey(const std::string& gameMode);
Account modeAccount(Profile profile, const std::string& gameMode);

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
