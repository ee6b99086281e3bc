#include "app/profile.h"

#include "app/modes.h"
#include "progress/objectives.h"

namespace quillow {

using nlohmann::json;

const char* const kBoxName = "scores";

namespace {

// Order matters: the defaults are filled in exactly this order.
const std::vector<ProfileKey> kKeys = {
    {"myLives", ValueType::Number, json(4)},
    {"extraLives", ValueType::Number, json(0)},
    {"current_obj_pos", ValueType::Number, json(1)},
    {"current_obj_type", ValueType::String, json("type1"), {"type1", "type2", "type3", "type4", "finished"}},
    {"objective_done", ValueType::Boolean, json(false)},
    {"score_total", ValueType::Number, json(0)},
    {"objective_shown", ValueType::Boolean, json(false)},
    {"boostLevelAvailable", ValueType::Number, json(0)},
    {"nextReward_atChallenge", ValueType::NumberList, std::nullopt},  // rewritten, see fillDefaults
    {"challenge_number", ValueType::Number, std::nullopt},            // set with the thresholds
    {"currentRewardProgress", ValueType::Number, json(0)},
    {"isMusicPlaying", ValueType::Boolean, json(true)},
    {"currentGameMode", ValueType::String, json(kSceneGameSingle), {kSceneGameSingle, kSceneGameMulti}},
    {"createdAccount", ValueType::Record, std::nullopt},  // created whole, see fillDefaults
    // Written when their event first happens.
    {kGameModes[0].tutorialKey, ValueType::Boolean, std::nullopt},
    {kGameModes[1].tutorialKey, ValueType::Boolean, std::nullopt},
    {"current_score", ValueType::Number, std::nullopt},
    {"scene_viewed", ValueType::Number, std::nullopt},
    {"firstScreenEntry", ValueType::Boolean, std::nullopt},
    {"myLocation", ValueType::String, std::nullopt},
    {"noCity", ValueType::Boolean, std::nullopt},
    {"platform", ValueType::String, std::nullopt},
    {"score_will_upload", ValueType::Boolean, std::nullopt},
    {"firstPlay", ValueType::Boolean, std::nullopt},
};

const std::vector<ProfileKey> kAccountFields = {
    {"created", ValueType::Boolean, std::nullopt},
    {"username", ValueType::String, std::nullopt},
    {"highscore", ValueType::Number, std::nullopt},
    {"db", ValueType::String, std::nullopt},
    {"need_to_upload_highscore", ValueType::Boolean, std::nullopt},
    {"already_displayed_highscore", ValueType::Boolean, std::nullopt},
    {"dailyBest", ValueType::Number, std::nullopt},
    {"currentDay", ValueType::Number, std::nullopt},
    {"writeToken", ValueType::String, std::nullopt},  // from the server's create answer; proves the record is ours
};

bool hasType(const json& v, ValueType t) {
    switch (t) {
        case ValueType::Number:
            return v.is_number();
        case ValueType::Boolean:
            return v.is_boolean();
        case ValueType::String:
            return v.is_string();
        case ValueType::Record:
            return v.is_object();
        case ValueType::NumberList:
            if (!v.is_array()) return false;
            for (const auto& e : v)
                if (!e.is_number()) return false;
            return true;
    }
    return false;
}

bool isValid(const ProfileKey& k, const json& v) {
    if (!hasType(v, k.type)) return false;
    if (k.allowed.empty()) return true;
    const auto& s = v.get_ref<const std::string&>();
    for (const auto& a : k.allowed)
        if (a == s) return true;
    return false;
}

// Removes invalid fields of one record; returns their names under `prefix`.
void sanitizeFields(json& record, const std::vector<ProfileKey>& fields, const std::string& prefix,
                    std::vector<std::string>& removed) {
    for (const auto& f : fields) {
        auto it = record.find(f.name);
        if (it != record.end() && !isValid(f, *it)) {
            record.erase(it);
            removed.push_back(prefix + f.name);
        }
    }
}

void sanitizeAccount(json& box, std::vector<std::string>& removed) {
    auto it = box.find("createdAccount");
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
        sanitizeFields(*e, kAccountFields, std::string("createdAccount.") + entry + ".", removed);
    }
}

}  // namespace

const std::vector<ProfileKey>& profileKeys() { return kKeys; }
const std::vector<ProfileKey>& accountFields() { return kAccountFields; }

const ProfileKey* findProfileKey(const std::string& name) {
    for (const auto& k : kKeys)
        if (name == k.name) return &k;
    return nullptr;
}

json nextRewardThresholds() { return json::array({3, 12, 24, 48}); }

json newCreatedAccount() {
    auto entry = [](const std::string& db) {
        return json{{"db", db}, {"need_to_upload_highscore", false}, {"already_displayed_highscore", false}};
    };
    json accounts = json::object();
    for (const auto& mode : kGameModes) accounts[mode.accountKey] = entry(mode.scoreClass);
    return accounts;
}

std::vector<std::string> sanitizeBox(json& box) {
    std::vector<std::string> removed;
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
        const std::string name = k.name;
        if (name == "nextReward_atChallenge") {
            deriveRewards(box);  // the thresholds, then the challenge number and the unlocked level
        } else if (name == "challenge_number") {
            continue;
        } else if (name == "createdAccount") {
            if (!box.contains(name)) box[name] = newCreatedAccount();
        } else if (k.startupDefault && !box.contains(name)) {
            box[name] = *k.startupDefault;
        }
    }
}

}  // namespace quillow
