#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/platform/desktop_window.h"

namespace quillow {

// The desktop build's own preferences, kept in desktop.json in the player's data folder, apart
// from the profile box. A new preference is a member here and one row in the key table of
// desktop_prefs.cpp (the key's name in the file is the member's name).
struct DesktopPrefs {
    std::optional<int> windowX, windowY;    // the window's place (windowed); unset: centred
    int windowWidth = 0, windowHeight = 0;  // its size (windowed); 0: chosen for the screen
    bool fullscreen = false;
    std::optional<bool> colourMarks;  // the colour mode's marks, as last toggled; unset: the settings'
    // Keys this build does not know, kept as they were so a newer build's keys survive.
    nlohmann::json otherKeys = nlohmann::json::object();
    // Why desktop.json was there but could not be read ("" when it could, or there was none):
    // then the defaults are used and the file is never written over in this run.
    std::string unreadable;

    engine::WindowPlace windowPlace() const;
    void setWindowPlace(const engine::WindowPlace& p);
};

// Reads the file. A missing file gives the defaults; a damaged one is moved aside (and logged)
// and gives the defaults; a key of the wrong type keeps its default (logged). One that cannot be
// read gives the defaults and sets `unreadable` (logged), and saving it is refused.
DesktopPrefs loadDesktopPrefs(const std::string& dataDir);
// Writes the whole file safely (temporary file, then rename). False when it cannot be written, or
// was not read (`unreadable`).
bool saveDesktopPrefs(const std::string& dataDir, const DesktopPrefs& prefs);

nlohmann::json toJson(const DesktopPrefs& prefs);
// Fills `prefs` from an object; returns the keys that had the wrong type.
std::vector<std::string> fromJson(const nlohmann::json& j, DesktopPrefs& prefs);

}  // namespace quillow
