#include "app/watch_online.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "app/data_folders.h"
#include "app/replay.h"
#include "engine/core/log.h"
#include "engine/net/encoding.h"
#include "engine/net/http.h"

namespace quillow {

bool isRecordId(const std::string& id) {
    return !id.empty() && id.size() <= 32 &&
           std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

std::optional<Recording> fetchRecording(const Settings& settings, const std::string& objectId, std::string& error,
                                        double timeoutSeconds) {
    if (settings.serverAddress.empty()) return error = "no score server in the settings", std::nullopt;
    if (!isRecordId(objectId)) return error = "\"" + objectId + "\" is not a record's id", std::nullopt;
    engine::HttpClient http;
    engine::HttpRequest req;
    req.url = "http://" + settings.serverAddress + "/1/recordings/" + objectId;
    req.headers = {{"X-Halvern-APP-ID", settings.serverAddress}, {"X-Halvern-API-KEY", settings.apiKey}};
    req.timeoutSeconds = timeoutSeconds;
    std::optional<engine::HttpResponse> answer;
    http.request(req, [&answer](const engine::HttpResponse& r) { answer = r; });
    http.drain(timeoutSeconds * 1000 + 1000);
    if (!answer || answer->isError)
        return error = "the score server did not answer" + (answer ? " (" + answer->errorText + ")" : ""), std::nullopt;
    const auto body = nlohmann::json::parse(answer->body, nullptr, false);
    if (answer->status == 404) return error = "no verified game of the record " + objectId, std::nullopt;
    if (answer->status != 200 || !body.is_object() || !body.contains("recording") || !body["recording"].is_string()) {
        const std::string said = body.is_object() && body.contains("error") && body["error"].is_string()
                                     ? body["error"].get<std::string>()
                                     : "HTTP " + std::to_string(answer->status);
        return error = "the score server refused: " + said, std::nullopt;
    }
    const auto bytes = engine::base64Decode(body["recording"].get<std::string>());
    if (!bytes) return error = "the score server's recording is not Base64", std::nullopt;
    std::string why;
    auto r = decodeRecording(*bytes, why);
    if (!r) return error = "the score server's recording cannot be read: " + why, std::nullopt;
    return r;
}

int runWatchOnline(const RunOptions& opts, std::string& error) {
    const std::string dataDir = opts.dataDir.empty() ? playerDataFolder() : opts.dataDir;
    const bool named = !opts.settingsFile.empty();
    const auto settings = loadSettings(named ? opts.settingsFile : dataDir + "/settings.json", named);
    if (!settings.error.empty()) return error = settings.error, 2;
    const auto r = fetchRecording(settings.settings, opts.watchId, error);
    if (!r) {
        if (!opts.headless) {
            const std::string what = "This game cannot be watched: " + error + ".";
            SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, "Quillow", what.c_str(), nullptr);
        }
        return 2;
    }
    return playRecording(*r, opts, error);
}

}  // namespace quillow
