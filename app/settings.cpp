/*
 * Loads the settings file, checks its values and describes them for diagnostics. loadSettings has
 * readSettingsFile fill a Settings from JSON, then looks at the values: a file that cannot be used
 * ends in error, while an unusable server address or project page is cleared with a warning and
 * the game goes on. The string fields are listed once, in kFields, which both reading and
 * describing walk through.
 */
#include "app/settings.h"

#include <cctype>
#include <nlohmann/json.hpp>

#include "engine/core/file_read.h"
#include "engine/core/json_text.h"

namespace quillow {

namespace {

// Pairs a JSON key with the Settings member it fills, through a pointer to member.
struct Field {
    const char* key;
    std::string Settings::*member;
};

// A new string setting needs a row here to be read and described. colourMarks is a boolean and is
// handled separately in both places.
const Field kFields[] = {
    {"serverAddress", &Settings::serverAddress},
    {"apiKey", &Settings::apiKey},
    {"videoAppIdIOS", &Settings::videoAppIdIOS},
    {"videoAppIdAndroid", &Settings::videoAppIdAndroid},
    {"storeId", &Settings::storeId},
    {"projectPage", &Settings::projectPage},
    {"city", &Settings::city},
    {"countryCode", &Settings::countryCode},
};

// Reads one file; false when it does not exist. A file that is there but cannot be read or used
// sets `error`: the player's server and key are in it, and playing on without them would hide that.
bool readSettingsFile(const std::string& path, Settings& out, std::string& error) {
    // The result tells whether the file exists, not whether it was usable: failures below return
    // true with error set, so that loadSettings does not take them for a missing file.
    const engine::FileRead file = engine::readFileLimited(path, engine::kMaxSavedFileBytes);
    if (file.status == engine::ReadStatus::Missing) return false;
    if (!file.ok()) {
        error = "settings file " + file.error + "; make it a readable file, or move it away to play offline";
        return true;
    }
    std::string why;
    const auto parsed = engine::parseJson(file.bytes, why);
    if (!parsed || !parsed->is_object()) {
        error = "settings file " + path + " is not a JSON object" + (parsed ? "" : " (" + why + ")");
        return true;
    }
    const nlohmann::json& j = *parsed;
    for (const auto& f : kFields) {
        auto it = j.find(f.key);
        // An absent key keeps its default, and keys not in the table are ignored. A key set to
        // null is present and fails the string test below.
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
        // Recognised by its member pointer, so that only the presence of the key is written, never
        // its value.
        if (f.member == &Settings::apiKey) {
            s += std::string(f.key) + "=" + (apiKey.empty() ? "(unset)" : "(set)") + " ";
        } else {
            s += std::string(f.key) + "=" + this->*f.member + " ";
        }
    }
    s += std::string("colourMarks=") + (colourMarks ? "true" : "false");
    return s;
}

std::string serverAddressProblem(const std::string& address) {
    // Having no address is valid: it means offline play.
    if (address.empty()) return "";
    if (address.find("://") != std::string::npos)
        return "starts with a scheme; write the host and port alone, such as 127.0.0.1:8080";
    for (const char c : address) {
        // The cast is needed because isspace is undefined for negative char values, which bytes
        // beyond ASCII can be.
        if (std::isspace(static_cast<unsigned char>(c))) return "contains a blank";
        if (c == '/' || c == '?' || c == '#' || c == '@') return "has more than a host and port (a path or a user)";
    }
    std::string port;
    // Brackets separate the colons of an IPv6 address from the one before the port: in
    // "[::1]:8080" the ] is at 4 and the port starts at 6.
    if (address.front() == '[') {
        const auto close = address.find(']');
        if (close == std::string::npos || close == 1) return "has an unclosed or empty [IPv6 address]";
        if (close + 1 < address.size()) {
            if (address[close + 1] != ':') return "has text after the ]";
            port = address.substr(close + 2);
            if (port.empty()) return "ends in a colon with no port";
        }
    } else if (const auto colon = address.rfind(':'); colon != std::string::npos && address.find(':') == colon) {
        // Reached when there is exactly one colon. An address with several and no brackets, such
        // as "::1", is taken whole as a host, without a port.
        if (colon == 0) return "has no host before the port";
        port = address.substr(colon + 1);
        if (port.empty()) return "ends in a colon with no port";
    }
    if (!port.empty()) {
        // Length and digits are tested first because stoi throws on text without a number or on
        // one too large for an int. "0" and "65536" get as far as the range test and fail there.
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) < 1 ||
            std::stoi(port) > 65535)
            return "has a port that is not a number from 1 to 65535";
    }
    return "";
}

SettingsLoad loadSettings(const std::string& path, bool required) {
    SettingsLoad r;
    r.found = readSettingsFile(path, r.settings, r.error);
    if (!r.found) {
        if (required) r.error = "settings file " + path + " not found";
        return r;
    }
    // With an error the values may be only partly filled, so they are not examined further.
    if (!r.error.empty()) return r;
    Settings& s = r.settings;
    if (const auto why = serverAddressProblem(s.serverAddress); !why.empty()) {
        r.warnings.push_back("settings file " + path + ": serverAddress \"" + s.serverAddress + "\" " + why +
                             "; playing offline");
        // An empty address is how the rest of the program sees offline play. The missing key is
        // tested in the else branch, so a dropped address gives one warning, not two.
        s.serverAddress.clear();
    } else if (!s.serverAddress.empty() && s.apiKey.empty()) {
        r.warnings.push_back("settings file " + path + ": serverAddress is set but apiKey is empty; the server at " +
                             s.serverAddress + " will refuse every request");
    }
    // rfind with position 0 can match only at the start, which makes it a prefix test. Nothing
    // after the scheme is looked at.
    const bool web = s.projectPage.rfind("https://", 0) == 0 || s.projectPage.rfind("http://", 0) == 0;
    if (!s.projectPage.empty() && !web) {
        r.warnings.push_back("settings file " + path + ": projectPage \"" + s.projectPage +
                             "\" is not a web page (https://...); the rate buttons stay hidden");
        s.projectPage.clear();
    }
    return r;
}

}  // namespace quillow
