#pragma once
// The best-score upload with the recording of the game that made the score. Our server replays
// the recording to verify the score; a server without that feature refuses the field (or its
// size), and then gets the same score again without it, so an upload never fails for it.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "online/mod_halvern.h"

namespace quillow {

// `updateObject` of `data` on the record, with `recording` (the recording file's bytes) as the
// field "recording" in Base64 when there is one. `done` gets the answer of the last request sent.
// A refused game is not sent again: the record keeps the score it had.
void updateScore(Halvern& halvern, const std::string& className, const std::string& objectId,
                 const nlohmann::json& data, const std::optional<std::string>& recording, Halvern::Callback done);
// The same for `createObject`: the account's record, made with the best score of its time. The
// account is made even when its game is refused: then without the recording (its score unranked).
void createScore(Halvern& halvern, const std::string& className, const nlohmann::json& data,
                 const std::optional<std::string>& recording, Halvern::Callback done);

// Whether an answer refuses the recording rather than the score: unknown or invalid field (an
// older server), the recording's own refusal, or a body over the server's size limit.
bool refusesRecording(const HalvernResponse& r);
// Whether an answer refuses the game itself: its recording replays to another score, or the game
// is already another record's. Nothing was stored; sending the same again would be refused again.
bool refusesGame(const HalvernResponse& r);

}  // namespace quillow
