#pragma once
#include <optional>
#include <string>

#include "app/recording.h"
#include "app/scenario.h"
#include "app/settings.h"

namespace quillow {

// A record's object id as the score server makes them: letters and digits, at most 32.
bool isRecordId(const std::string& id);

// The recording of a verified record, fetched from the score server of the settings
// (GET /1/recordings/<objectId>, with the game's key); nullopt with the reason in `error`.
// Waits for the answer up to `timeoutSeconds`.
std::optional<Recording> fetchRecording(const Settings& settings, const std::string& objectId, std::string& error,
                                        double timeoutSeconds = 15);

// --watch OBJECTID: that record's verified game from the score server, in the viewer.
int runWatchOnline(const RunOptions& opts, std::string& error);

}  // namespace quillow
