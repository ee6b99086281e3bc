/*
 * Finds the two folders the game works with: its shipped assets and the player's own data. For the
 * assets, a list of candidates is built in order, the first usable one is settled on, and its
 * content is checked against the built-in manifest, with fonts looked up through fonts/fonts.json.
 * The data folder comes from SDL, or from the user database when the environment names no home.
 * Failures come back as false with a message for the caller to report.
 */
#include "app/data_folders.h"

#include <SDL.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/build_info.h"
#include "engine/core/file_read.h"
#include "engine/core/json_text.h"

namespace quillow {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMissingNamed = 5;  // an error names this many missing files, then counts the rest

std::string normal(const fs::path& p) { return p.lexically_normal().string(); }

// A missing, unreadable or malformed table gives a null value, in which find() matches nothing, so
// the fonts of the manifest are then all reported missing.
nlohmann::json readFontTable(const fs::path& folder) {
    const auto file = engine::readFileLimited((folder / "fonts" / "fonts.json").string(), engine::kMaxSavedFileBytes);
    if (!file.ok()) return nlohmann::json();
    std::string unused;
    auto j = engine::parseJson(file.bytes, unused);
    return j && j->is_object() ? *std::move(j) : nlohmann::json();
}

bool fontPresent(const nlohmann::json& table, const fs::path& folder, const std::string& name) {
    auto it = table.find(name);
    if (it == table.end()) return false;
    std::string file;
    // An entry is either the file name itself or an object with a "file" string; any other shape
    // leaves `file` empty and the font counts as missing.
    if (it->is_string()) file = it->get<std::string>();
    if (it->is_object() && it->contains("file") && (*it)["file"].is_string()) file = (*it)["file"].get<std::string>();
    return !file.empty() && fs::is_regular_file(folder / "fonts" / file);
}

std::string describeMissing(const std::vector<std::string>& missing) {
    std::string s;
    // Eight missing files give five names joined by commas, then " and 3 more".
    for (size_t i = 0; i < missing.size() && i < kMissingNamed; ++i) s += (i ? ", " : "") + missing[i];
    if (missing.size() > kMissingNamed) s += " and " + std::to_string(missing.size() - kMissingNamed) + " more";
    return s;
}

}  // namespace

std::vector<AssetCandidate> assetCandidates(const std::string& flag, const std::string& env,
                                            const std::string& executableDir) {
    std::vector<AssetCandidate> out;
    if (!flag.empty()) out.push_back({flag, "--assets", true});
    if (!env.empty()) out.push_back({env, "QUILLOW_ASSETS", true});
    // From /usr/bin this gives /usr/share/quillow. The ".." is removed from the text alone,
    // without following symbolic links.
    if (!executableDir.empty())
        out.push_back({normal(fs::path(executableDir) / ".." / "share" / "quillow"), "installed", false});
    if (*kBuildTreeAssets) out.push_back({kBuildTreeAssets, "build tree", false});
    return out;
}

std::vector<std::string> missingAssets(const std::string& folder) {
    const fs::path root(folder);
    std::vector<std::string> missing;
    if (!fs::is_directory(root)) return {"the folder itself"};
    const nlohmann::json fonts = readFontTable(root);
    std::istringstream manifest(kAssetManifest);
    for (std::string line; std::getline(manifest, line);) {
        std::istringstream words(line);
        std::string name;
        // Only the first word of a line is used here; blank lines and lines starting with # are
        // skipped. The prefix "font:" is five characters long, so "font:Title" is looked up as
        // "Title".
        if (!(words >> name) || name[0] == '#') continue;
        const bool present =
            name.starts_with("font:") ? fontPresent(fonts, root, name.substr(5)) : fs::is_regular_file(root / name);
        if (!present) missing.push_back(name);
    }
    return missing;
}

bool findAssetFolder(const std::vector<AssetCandidate>& candidates, AssetFolder& out, std::string& error) {
    for (const auto& c : candidates) {
        // A chosen folder is not passed over when it does not exist: missingAssets then answers
        // "the folder itself", and the error names the folder the player gave.
        if (!c.chosen && !fs::is_directory(c.path)) continue;
        const auto missing = missingAssets(c.path);
        if (!missing.empty()) {
            // An incomplete folder ends the search; the candidates after it are not tried.
            error =
                "the asset folder " + c.path + " (" + c.from + ") is incomplete: missing " + describeMissing(missing);
            return false;
        }
        out = {c.path, c.from};
        return true;
    }
    std::string looked;
    for (const auto& c : candidates) looked += (looked.empty() ? "" : ", ") + c.path;
    error = "no asset folder found (looked in " + looked + "); give one with --assets DIR";
    return false;
}

std::string executableDir() {
    char* base = SDL_GetBasePath();
    std::string dir = base ? base : "";
    // The string from SDL belongs to the caller. It has been copied into `dir` by now, and freeing
    // null does nothing.
    SDL_free(base);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

bool playerDataFolder(std::string& dir, std::string& error, std::string* note) {
#ifndef __EMSCRIPTEN__
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // A variable that is set but empty counts as unset.
    if (!(xdg && *xdg) && !(home && *home)) {
        // Started with an empty environment (a service, env -i): the account's own home folder, as
        // a login would have set HOME. Never the current folder, which may be anywhere (even /).
        const struct passwd* pw = ::getpwuid(::getuid());
        const std::string own = pw && pw->pw_dir ? pw->pw_dir : "";
        // With an error code these filesystem calls do not throw. A folder that cannot be created
        // still returns true below, with its name in `dir`.
        std::error_code ec;
        if (own.empty() || own[0] != '/' || !fs::is_directory(own, ec))
            return error = "neither XDG_DATA_HOME nor HOME is set, and this account has no home folder" +
                           (own.empty() ? std::string() : " (" + own + " does not exist)") +
                           ": give the data folder with --data-dir DIR",
                   false;
        dir = own + "/.local/share/Quillow/Quillow";
        fs::create_directories(dir, ec);
        if (note)
            *note =
                "neither XDG_DATA_HOME nor HOME is set: the data folder is " + dir + ", in this account's home folder";
        return true;
    }
#else
    (void)error;
    (void)note;
#endif
    char* pref = SDL_GetPrefPath("Quillow", "Quillow");
    // SDL creates the folder; when it cannot, the game still uses that folder and plays without
    // saving (it says so), rather than saving somewhere else.
    dir = pref ? pref : describePlayerDataFolder();
    SDL_free(pref);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return true;
}

std::string describePlayerDataFolder() {
    // SDL's per-user folder on Linux, named the same way without creating it.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::string(xdg) + "/Quillow/Quillow/";
    // HOME=/home/user gives /home/user/.local/share/Quillow/Quillow/. playerDataFolder strips the
    // trailing slash when it falls back on this name.
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.local/share/Quillow/Quillow/";
    return "the per-user data folder";
}

}  // namespace quillow
