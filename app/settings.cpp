/*
 * Loads the deployment settings from a JSON file, or from a sample when that file is absent, and
 * renders them as one diagnostic line. A single table of key names and member pointers drives both
 * reading and describing the string fields, while the boolean colourMarks is handled separately in
 * each.
 */
#include "app/settings.h"

#include <fstream>
#include <nlohmann/json.hpp>

namespace quillow {

namespace {

struct Field {
    const char* key;
    std::string Settings::*member;
};

const Field kFields[] = {
    {"serverAddress", &Settings::serverAddress},
    {"apiKey", &Settings::apiKey},
    {"appId", &Settings::appId},
    {"videoAppIdIOS", &Settings::videoAppIdIOS},
    {"videoAppIdAndroid", &Settings::videoAppIdAndroid},
    {"storeId", &Settings::storeId},
    {"city", &Settings::city},
    {"countryCode", &Settings::countryCode},
};

// Reads one file; false when it does not exist. A damaged file sets `error`.
bool readSettingsFile(const std::string& path, Settings& out, std::string& error) {
    std::ifstream in(path);
    if (!in) return false;
    // With exceptions switched off, a syntax error yields a discarded value, which the next test
    // catches.
    nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        error = "settings file " + path + " is not a JSON object";
        // True means the file exists, even if damaged, so loadSettings reports the error instead
        // of falling back to the sample.
        return true;
    }
    for (const auto& f : kFields) {
        auto it = j.find(f.key);
        // An absent key keeps the field's default and is not an error.
        if (it == j.end()) continue;
        if (!it->is_string()) {
            error = std::string("settings file ") + path + ": \"" + f.key + "\" must be a string";
            return true;
        }
        out.*f.member = it->get<std::string>();
    }
    if (auto it = j.find("colourMarks"); it != j.end()) {
        if (!it->is_boolean()) {
            error = "settings file " + path + ": \"colourMarks\" must be true or false";
            return true;
        }
        out.colourMarks = it->get<bool>();
    }
    return true;
}

}  // namespace

std::string Settings::describe() const {
    std::string s;
    for (const auto& f : kFields) {
        // Comparing member pointers singles out the key, so its value never enters the string.
        if (f.member == &Settings::apiKey) {
            s += std::string(f.key) + "=" + (apiKey.empty() ? "(unset)" : "(set)") + " ";
        } else {
            s += std::string(f.key) + "=" + this->*f.member + " ";
        }
    }
    s += std::string("colourMarks=") + (colourMarks ? "true" : "false");
    return s;
}

SettingsLoad loadSettings(const std::string& path, const std::string& samplePath) {
    SettingsLoad r;
    if (!path.empty() && readSettingsFile(path, r.settings, r.error)) return r;
    r.usedSample = true;
    r.settings = Settings{};
    // A missing sample is tolerated, but a damaged one keeps its error, with usedSample still
    // true.
    if (!readSettingsFile(samplePath, r.settings, r.error)) r.error.clear();  // no sample either: empty values
    return r;
}

}  // namespace quillow
