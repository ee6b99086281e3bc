#pragma once
// What the server reads of a game's recording itself, before any replay: the header's claims, the
// touches' frames, and a digest of the game (mode, seed and inputs). These checks cost
// microseconds; a replay costs milliseconds to seconds, so a recording that cannot be an honest
// game of its score is refused here and never reaches the verifier pool.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quillow::server {

struct RecordingSummary {
    std::string mode;         // "game-single" or "game-multi"
    std::int64_t seed = 0;    // the wall clock (Unix seconds) when the game scene was built
    std::int64_t frames = 0;  // scene creation to hand-over
    std::int64_t score = 0;   // the score the recording claims
    std::int64_t touchesBegan = 0;
    // Hex digest of the mode, the seed and the input bytes: the same game played again with the
    // same touches on the same frames has the same digest, whatever else its header says.
    std::string gameDigest;
    // Hex digest of the whole recording, start and all: the same bytes, the same game from the same start.
    std::string recordingDigest;
    nlohmann::json profile;  // the start: the profile as the game read it (null when the header has none)
};

// Reads the framing of a recording (format 1: magic, version, header, inputs, checksum). Empty,
// with `error` set, when the bytes are no recording.
std::optional<RecordingSummary> summarizeRecording(const std::string& bytes, std::string& error);

// Why the game of `summary` cannot be the upload of `score` made `now` by an account made at
// `accountSince` (0 for a new account), or empty when it can.
std::string implausibleGame(const RecordingSummary& summary, std::int64_t score, std::int64_t now,
                            std::int64_t accountSince);

// The frames a game of `score` may take at most: the start overlay and the tutorial, then a block
// spawned at least every 1.5 s, each of which lands (at least one point) or costs one of at most
// six lives, with a margin of two.
std::int64_t longestGameFrames(std::int64_t score);

}  // namespace quillow::server
