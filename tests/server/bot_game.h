#pragma once
// A game played by the bot in this process and recorded, as the game would upload it.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/recording.h"

namespace quillow::test {

// The wall clock the bot's games start on (Unix seconds); a server replaying them checks their
// seeds against it, so its own clock is set just after.
constexpr std::int64_t kBotGameClock = 1'700'000'300;
constexpr std::int64_t kServerClockForBotGames = kBotGameClock + 120;

// The bot plays at a person's pace (the verifier's judge of input accepts its games), so without
// the mark its recordings say it made them, they stand for a person's games: these are unmarked.
const Recording& botGame();  // the standard mode
// Other standard-mode games of the bot, each with a seed of its own (a server takes a game once).
const Recording& otherBotGame(int n);
const Recording& colourModeBotGame();
// Three standard-mode games the bot played one after another from a new profile, each started
// from the results screen of the one before (so each begins where the one before left the
// profile), unmarked.
const std::vector<Recording>& botGamesInARow();
// `count` games the bot plays one after another from `profile` (as start-up completes it), the
// first begun at `wallStart`, with the keys of `beforeSecond` written into the profile after the
// first (as a player editing it, or a rewarded video, would), unmarked; played once per program
// for the same arguments.
const std::vector<Recording>& botGamesFrom(const nlohmann::json& profile, std::int64_t wallStart, int count = 1,
                                           const nlohmann::json& beforeSecond = nlohmann::json::object());
// The standard-mode game as the bot recorded it, marked as the bot's.
const Recording& markedBotGame();
// The game binary next to the tests, which replays recordings (`quillow --verify`).
std::string gameBinary();
// The recording with "zz": [[[...]]] nested `depth` deep put first in its start's profile,
// sealed again with its checksum.
std::string withDeepProfile(const std::string& recording, int depth);
// Standard Base64, as the game sends a recording.
std::string base64(const std::string& bytes);

}  // namespace quillow::test
