#pragma once
#include <optional>
#include <string>

#include "app/recording.h"
#include "app/scenario.h"
#include "app/settings.h"
#include "engine/net/http.h"

namespace quillow {

// A record's object id as the score server makes them: letters and digits, at most 32.
bool isRecordId(const std::string& id);

// The request for the recording of a verified record on the score server of the settings
// (GET /1/recordings/<objectId>, with the game's key); false with the reason in `error`.
bool recordingRequest(const Settings& settings, const std::string& objectId, engine::HttpRequest& request,
                      std::string& error);
// The recording in the server's answer to that request; nullopt with the reason in `error`.
std::optional<Recording> recordingFromAnswer(const engine::HttpResponse& answer, const std::string& objectId,
                                             std::string& error);

// --watch OBJECTID: that record's verified game from the score server, in the viewer (or traced,
// with --headless). Nothing blocks while the answer is on its way (the browser's turns).
int runWatchOnline(const RunOptions& opts, std::string& error);

}  // namespace quillow
