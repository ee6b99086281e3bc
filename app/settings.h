#pragma once
#include <string>
#include <vector>

namespace quillow {

// Values that differ per deployment and never live in code. The API key is a secret: nothing
// prints, logs or traces it (use `describe()` for diagnostics).
struct Settings {
    std::string serverAddress;  // "host" or "host:port"; empty: no score server, the game stays offline
    std::string apiKey;
    std::string videoAppIdIOS;
    std::string videoAppIdAndroid;
    std::string storeId;
    // The game's own web page (https:// or http://), which the rate buttons open on a platform
    // with no app store (the desktop); without it they are not shown there.
    std::string projectPage;
    // Optional: where a desktop computer, which has no position sensor, says it is.
    std::string city;
    std::string countryCode;
    // The colour-blind aid of the colour mode: a distinct mark on each bar and on the blocks of its
    // colour. Off unless the file says true.
    bool colourMarks = false;

    std::string describe() const;  // every field but the API key, which shows as set/unset
};

struct SettingsLoad {
    Settings settings;
    bool found = false;                 // false: no file, every value empty
    std::string error;                  // non-empty: the file is missing though named, or unusable
    std::vector<std::string> warnings;  // values that cannot be used and were left out (for the log)
};

// Reads the settings file. A missing file gives empty settings (no server), unless `required`
// (it was named on the command line), where it is an error like a damaged file or a field of the
// wrong type. A server address that cannot be right is dropped with a warning saying why.
SettingsLoad loadSettings(const std::string& path, bool required);

// Why `address` is no server address ("" when it is one): the game wants "host" or "host:port",
// with no scheme, path or blanks.
std::string serverAddressProblem(const std::string& address);

}  // namespace quillow
