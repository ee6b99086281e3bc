#pragma once
#include <string>
#include <vector>

namespace quillow {

// Where the game's own files are (images/, audio/, fonts/ and the settings sample) and how the
// folder was chosen.
struct AssetFolder {
    std::string path;
    std::string from;  // "--assets", "QUILLOW_ASSETS", "installed" or "build tree"
};

// One place to look for the asset folder, in the order they are tried.
struct AssetCandidate {
    std::string path;
    std::string from;
    bool chosen;  // given by the player: taken even if it does not exist (and then fails)
};

// The places, in order: --assets DIR, $QUILLOW_ASSETS, the installed folder beside the executable
// (<bin>/../share/quillow), the source tree the binary was built from. Empty values are skipped.
std::vector<AssetCandidate> assetCandidates(const std::string& flag, const std::string& env,
                                            const std::string& executableDir);

// Takes the first candidate that is chosen or exists; it must hold every file of the manifest.
// False with a one-line message naming the folder and what it lacks.
bool findAssetFolder(const std::vector<AssetCandidate>& candidates, AssetFolder& out, std::string& error);

// The files of the manifest missing from a folder (fonts: a name not in fonts/fonts.json, or its
// file missing). Empty when the folder is complete.
std::vector<std::string> missingAssets(const std::string& folder);

// The folder of the running executable (SDL's base path), without a trailing slash.
std::string executableDir();

// The player's data folder: profile, desktop preferences, log and settings file. SDL's
// per-user folder (created when missing). With neither XDG_DATA_HOME nor HOME set, the same folder
// under the account's home folder from the user database (`note` says so, for the log); false
// with `error` when the account has none. `describePlayerDataFolder` names it without creating it.
bool playerDataFolder(std::string& dir, std::string& error, std::string* note = nullptr);
std::string describePlayerDataFolder();

}  // namespace quillow
