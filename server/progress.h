#pragma once
// A player's progress, as the server follows it: every finished game of one profile, replayed in
// the order it was played. Each game's start must carry over what the game before it left
// (the challenge reached, the running total it is judged on, the extra lives), so the boost level
// a game starts with must have been earned in games the server has seen. What changes between
// two games outside of them has a rule of its own (`carriedOver`).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quillow::server {

// Where an account stands after its last game: the profile that game ended with (null before the
// first game: a new profile's), and the challenge number its games have proven, counting only the
// challenges completed in games whose start carried over.
struct ProgressState {
    nlohmann::json profile;
    std::int64_t provenChallenge = 1;
    std::int64_t games = 0;
    // Made for an account older than progress on this server: its first game's start is taken
    // as it comes (it could not have been followed).
    bool adoptsFirstStart = false;
};

// The profile keys of a new player's start that a next game must carry over.
nlohmann::json freshProgress();

// Why `start` is not a start the game can reach from `previousEnd` (the profile the last game left),
// or nothing when it is. Compared: `challenge_number`, `current_obj_type`, `current_obj_pos` and
// `score_total` must be as the last game left them; `extraLives` too, or 10 when it had none left
// (a rewarded video between the games). Every other key changes no game, or is changed outside a
// game by the results screen, the settings or start-up (`scene_viewed`, `objective_shown`, the
// music switch, the mode, the tutorial flags, `boostLevelAvailable`, which start-up derives from
// the challenge number): those are not compared.
std::optional<std::string> carriedOver(const nlohmann::json& previousEnd, const nlohmann::json& start);

// The boost level `challengeNumber` has unlocked: 1 from challenge 4, 2 from 13, 3 from 25, 4 from 49.
int boostLevelAt(std::int64_t challengeNumber);

// One game's place in the account's progress.
struct ProgressVerdict {
    bool carried = false;  // its start is what the earlier games left
    bool counts = false;   // and its boost level has been earned in them: its score may rank as verified
    std::string reason;    // why not, when not
    ProgressState next;    // the account after it
};

// Judges a replayed game (its start profile and the profile it ended with) against the account.
// A game whose start does not carry over still moves the account on to where it ended (so a gap,
// a restored backup or a tampered profile costs verification, not the account's future), but the
// challenges it completed are not counted as proven: a boost level reached through it ranks
// unverified until the account's proven games reach it too.
ProgressVerdict judgeGame(const ProgressState& account, const nlohmann::json& start, const nlohmann::json& end);

}  // namespace quillow::server
