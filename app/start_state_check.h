#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quillow {

// Whether the profile a recorded game started from is one this game can have written: every key
// the game reads at a value the game itself writes, and the keys that follow from others
// (the challenge number from the chain's kind and row, the unlocked boost level from the
// challenge number) consistent with them. A recording is anybody's file: a verification refuses
// a start the game cannot produce (ten lives, a level the chain has not given) before replaying it.
//
// `mode` is the recorded game's scene. Keys the game does not know (a newer build's) are left
// alone: no game of this build reads them. Returns why the start is impossible, or nullopt.
std::optional<std::string> impossibleStartState(const nlohmann::json& profile, const std::string& mode);

// The boost level the game unlocks by the time challenge `challengeNumber` is current.
int boostLevelUnlockedAt(int challengeNumber);

}  // namespace quillow
