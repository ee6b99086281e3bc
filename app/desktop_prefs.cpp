/*
 * Loads and saves the desktop preferences as a JSON object, driven by one table that ties each key
 * to a member of DesktopPrefs. Loading and saving both walk that table, and the member's type
 * picks the matching `read` or `write` overload. Keys the table does not know are carried along in
 * `otherKeys` and written back. A file that could not be read marks the preferences, and saving is
 * then refused.
 */
#include "app/desktop_prefs.h"

#include <variant>

#include "engine/core/log.h"
#include "engine/storage/box_store.h"

namespace quillow {

namespace {

constexpr const char* kFileName = "desktop";  // desktop.json

// One row per stored key.
struct Key {
    const char* name;
    std::variant<bool DesktopPrefs::*, int DesktopPrefs::*, std::optional<int> DesktopPrefs::*,
                 std::optional<bool> DesktopPrefs::*>
        member;
};

// A new preference of a type already in the variant needs only a row here; a new type also needs
// its own `read` and `write`.
const Key kKeys[] = {
    {"windowX", &DesktopPrefs::windowX},         {"windowY", &DesktopPrefs::windowY},
    {"windowWidth", &DesktopPrefs::windowWidth}, {"windowHeight", &DesktopPrefs::windowHeight},
    {"fullscreen", &DesktopPrefs::fullscreen},   {"colourMarks", &DesktopPrefs::colourMarks},
};

bool isKnown(const std::string& name) {
    for (const auto& k : kKeys)
        if (name == k.name) return true;
    return false;
}

void write(nlohmann::json& j, const char* name, bool v) { j[name] = v; }
void write(nlohmann::json& j, const char* name, int v) { j[name] = v; }
template <class T>
void write(nlohmann::json& j, const char* name, const std::optional<T>& v) {
    // An unset value leaves its key out of the file, so it loads as unset again rather than as 0
    // or false.
    if (v) j[name] = *v;
}

// The comma expression makes the result true even when the value read is false.
bool read(const nlohmann::json& v, bool& out) { return v.is_boolean() && (out = v.get<bool>(), true); }
bool read(const nlohmann::json& v, int& out) {
    if (!v.is_number_integer()) return false;
    const auto n = v.get<long long>();
    // Checked in the wider type, before the cast to int. Both limits are accepted: 1000000 passes,
    // 1000001 does not.
    if (n < -1000000 || n > 1000000) return false;  // no screen is that far away
    out = static_cast<int>(n);
    return true;
}
template <class T>
bool read(const nlohmann::json& v, std::optional<T>& out) {
    T value{};
    // `out` is assigned only after a good read, so a bad value leaves it as it was.
    if (!read(v, value)) return false;
    out = value;
    return true;
}

}  // namespace

engine::WindowPlace DesktopPrefs::windowPlace() const {
    engine::WindowPlace p;
    // A position needs both coordinates: windowX 40 without windowY gives `placed` false, and the
    // 0 in `y` is only a filler.
    p.placed = windowX && windowY;
    p.x = windowX.value_or(0);
    p.y = windowY.value_or(0);
    p.width = windowWidth;
    p.height = windowHeight;
    p.fullscreen = fullscreen;
    return p;
}

void DesktopPrefs::setWindowPlace(const engine::WindowPlace& p) {
    windowX = p.placed ? std::optional<int>(p.x) : std::nullopt;
    windowY = p.placed ? std::optional<int>(p.y) : std::nullopt;
    windowWidth = p.width;
    windowHeight = p.height;
    fullscreen = p.fullscreen;
}

nlohmann::json toJson(const DesktopPrefs& prefs) {
    // Starts from the unknown keys, so saving does not drop them.
    nlohmann::json j = prefs.otherKeys.is_object() ? prefs.otherKeys : nlohmann::json::object();
    for (const auto& k : kKeys) std::visit([&](auto m) { write(j, k.name, prefs.*m); }, k.member);
    return j;
}

// Returns the known keys whose value has the wrong type or range; absent keys are not reported and
// keep their default. A value that is not an object changes nothing.
std::vector<std::string> fromJson(const nlohmann::json& j, DesktopPrefs& prefs) {
    std::vector<std::string> wrong;
    if (!j.is_object()) return wrong;
    prefs.otherKeys = nlohmann::json::object();
    for (const auto& [name, value] : j.items())
        if (!isKnown(name)) prefs.otherKeys[name] = value;
    for (const auto& k : kKeys) {
        auto it = j.find(k.name);
        if (it == j.end()) continue;
        std::visit(
            [&](auto m) {
                if (!read(*it, prefs.*m)) wrong.push_back(k.name);
            },
            k.member);
    }
    return wrong;
}

DesktopPrefs loadDesktopPrefs(const std::string& dataDir) {
    DesktopPrefs prefs;
    engine::BoxStore store(dataDir, kFileName);
    for (const auto& key : fromJson(store.load(), prefs))  // a damaged file is moved aside and logged
        engine::logWarn("desktop preferences: \"" + key + "\" is not valid; using its default");
    // Kept with the preferences so that saveDesktopPrefs will not write over the file.
    prefs.unreadable = store.unreadable();
    return prefs;
}

bool saveDesktopPrefs(const std::string& dataDir, const DesktopPrefs& prefs) {
    if (!prefs.unreadable.empty()) return false;  // said when it was loaded
    return engine::BoxStore(dataDir, kFileName).save(toJson(prefs));
}

}  // namespace quillow
