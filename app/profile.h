#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quillow {

// The profile box "scores": its keys, their types and their start-up defaults, as data.
enum class ValueType { Number, Boolean, String, NumberList, Record };

struct ProfileKey {
    const char* name;
    ValueType type;
    std::optional<nlohmann::json> startupDefault;  // filled when unset at start-up
    std::vector<std::string> allowed = {};         // for strings naming a fixed set
};

extern const char* const kBoxName;  // "scores"

// Every key the game knows. Keys without a default stay unset until their event happens.
const std::vector<ProfileKey>& profileKeys();
// Fields of one `createdAccount` entry.
const std::vector<ProfileKey>& accountFields();
const ProfileKey* findProfileKey(const std::string& name);

// The list rewritten at every start-up.
nlohmann::json nextRewardThresholds();  // [3, 12, 24, 48]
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
