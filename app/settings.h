#pragma once
#include <string>

namespace quillow {

// Values that differ per deployment and never live in code. The API key is a secret: nothing
// prints, logs or traces it (use `describe()` for diagnostics).
struct Settings {
    std::string serverAddress;
    std::string apiKey;
    std::string appId;
    std::string videoAppIdIOS;
    std::string videoAppIdAndroid;
    std::string storeId;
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
    bool usedSample = false;  // the file was missing: the sample's values were taken
    std::string error;        // non-empty: the file exists but is unusable
};

// Reads the settings file. A missing file falls back to `samplePath` (logged once by the caller).
// A file that exists but is damaged, or has a field of the wrong type, is an error.
SettingsLoad loadSettings(const std::string& path, const std::string& samplePath);

}  // namespace quillow
