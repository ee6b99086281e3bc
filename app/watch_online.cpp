/*
 * Fetches one recorded game by its record id over HTTP and hands it to the replay viewer. The id
 * and the settings are checked before anything is sent, and the answer becomes either a Recording
 * or a reason in `error`. The turn loop joins the two halves: it polls the HTTP client until the
 * callback has stored an answer, then decodes and plays it. Failures before playback give code 2;
 * from there on the code is the viewer's.
 */
#include "app/watch_online.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/data_folders.h"
#include "app/replay.h"
#include "engine/net/encoding.h"
#include "engine/platform/turn_loop.h"

namespace quillow {

namespace {
constexpr double kFetchSeconds = 15;
}

bool isRecordId(const std::string& id) {
    // The id goes into the request's path unescaped, so a slash, a space or a question mark must
    // not pass. The unsigned char matters: isalnum is undefined for the negative values that bytes
    // above 127 take where char is signed.
    return !id.empty() && id.size() <= 32 &&
           std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

bool recordingRequest(const Settings& settings, const std::string& objectId, engine::HttpRequest& request,
                      std::string& error) {
    // The comma operator stores the reason first, then returns the value after it.
    if (settings.serverAddress.empty()) return error = "no score server in the settings", false;
    if (!isRecordId(objectId)) return error = "\"" + objectId + "\" is not a record's id", false;
    request.url = "http://" + settings.serverAddress + "/1/recordings/" + objectId;
    request.headers = {{"X-Halvern-APP-ID", settings.serverAddress}, {"X-Halvern-API-KEY", settings.apiKey}};
    request.timeoutSeconds = kFetchSeconds;
    return true;
}

std::optional<Recording> recordingFromAnswer(const engine::HttpResponse& answer, const std::string& objectId,
                                             std::string& error) {
    if (answer.isError) return error = "the score server did not answer (" + answer.errorText + ")", std::nullopt;
    if (answer.status == 404) return error = "no verified game of the record " + objectId, std::nullopt;
    // Parsing without exceptions: a malformed body becomes a discarded value, which is no object.
    // A 200 carrying an HTML page thus ends below as "refused: HTTP 200".
    const auto body = nlohmann::json::parse(answer.body, nullptr, false);
    const auto* result = body.is_object() && body.contains("result") ? &body["result"] : nullptr;
    if (answer.status != 200 || !result || !result->is_object() || !result->contains("recording") ||
        !(*result)["recording"].is_string()) {
        const bool said = body.is_object() && body.contains("error") && body["error"].is_string();
        return error = "the score server refused: " +
                       (said ? body["error"].get<std::string>() : "HTTP " + std::to_string(answer.status)),
               std::nullopt;
    }
    const auto bytes = engine::base64Decode((*result)["recording"].get<std::string>());
    if (!bytes) return error = "the score server's recording is not Base64", std::nullopt;
    std::string why;
    auto r = decodeRecording(*bytes, why);
    if (!r) return error = "the score server's recording cannot be read: " + why, std::nullopt;
    return r;
}

int runWatchOnline(const RunOptions& opts, std::string& error) {
    std::string dataDir = opts.dataDir;
    if (dataDir.empty() && !playerDataFolder(dataDir, error)) return 2;
    const bool named = !opts.settingsFile.empty();
    const auto settings = loadSettings(named ? opts.settingsFile : dataDir + "/settings.json", named);
    if (!settings.error.empty()) return error = settings.error, 2;
    engine::HttpRequest request;
    if (!recordingRequest(settings.settings, opts.watchId, request, error)) return 2;

    // What the turns share: the fetch, then the game it brought.
    struct Watch {
        // A copy, like the error text below, so that no turn relies on the caller's references.
        RunOptions opts;
        engine::HttpClient http;
        std::optional<engine::HttpResponse> answer;
        int code = 0;
        std::string error;
    };
    auto watch = std::make_shared<Watch>();
    watch->opts = opts;
    // The client belongs to Watch, so a shared_ptr in its callback would form a cycle; the raw
    // pointer avoids that.
    watch->http.request(request, [raw = watch.get()](const engine::HttpResponse& r) { raw->answer = r; });
    engine::runTurns([watch] {
        watch->http.poll();
        // True asks for another turn; false ends the loop.
        if (!watch->answer) return true;
        const auto r = recordingFromAnswer(*watch->answer, watch->opts.watchId, watch->error);
        if (!r) {
            watch->code = 2;
            if (!watch->opts.headless) {
                const std::string what = "This game cannot be watched: " + watch->error + ".";
                SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, "Quillow", what.c_str(), nullptr);
            }
            return false;
        }
        // The viewer takes its own turns from here (in the browser, after this one).
        watch->code = playRecording(*r, watch->opts, watch->error);
        return false;
    });
    error = watch->error;
    return watch->code;
}

}  // namespace quillow
