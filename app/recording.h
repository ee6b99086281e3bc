#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/context_interfaces.h"
#include "app/game_boundaries.h"
#include "app/recording_limits.h"
#include "engine/audio/audio.h"
#include "engine/display/display.h"
#include "engine/input/input.h"

namespace engine {
class Engine;
}

namespace quillow {

struct AppContext;

// The build this binary is (its commit): a recording replays exactly only on the build that made it.
const std::string& buildId();

// Everything that decides one game, from the game scene's creation to its hand-over to the
// results screen. The engine is deterministic: the same start and the same inputs on the same
// frames play the same game.
struct Recording {
    static constexpr int kFormatVersion = 1;

    // What the game was started with.
    std::string build;
    std::string mode;        // the game scene: "game-single" or "game-multi"
    std::string fromScreen;  // the scene parameter it was built with ("" = none)
    int enterEffect = 0;     // how the scene change into it ran (engine::SceneEffect) and for how long
    double enterMs = 0;
    std::string platform, model;
    int pixelWidth = 0, pixelHeight = 0;  // the device; the content area follows from it
    double contentWidth = 0, contentHeight = 0;
    int64_t seed = 0;    // the wall clock (Unix seconds) at creation: the game seeds from it
    double startMs = 0;  // game time at creation, exactly as the clock held it
    nlohmann::json profile = nlohmann::json::object();  // the box the game read (account keys left out)
    // The music and the sounds still playing when the game began (channels a new sound may not take).
    std::vector<std::string> tracks;
    int musicIndex = 1;
    bool musicPlaying = false;
    double musicStartedAt = 0;
    std::vector<engine::Audio::ChannelSnapshot> channels;  // without the music's channel

    // What the player did: every touch and key as the game received it.
    struct Input {
        uint32_t frame = 0;  // frames since the creation frame
        bool isKey = false;
        engine::TouchEvent touch;
        engine::KeyEvent key;
    };
    std::vector<Input> inputs;

    // How it ended.
    bool bot = false;           // the built-in player gave input to it (never verified)
    uint32_t lengthFrames = 0;  // creation frame to the hand-over frame
    int64_t score = 0;          // the score the game claims (its `lose` event)
    double lengthMs() const;
};

// Size limits of a reader: the table's (app/recording_limits.h) unless a caller wants less.
struct RecordingLimits {
    size_t maxBytes = recording_limits::kMaxBytes;
    size_t maxInputs = recording_limits::kMaxInputs;
    uint32_t maxFrames = recording_limits::kMaxFrames;
};

// Compact binary (see docs/replays.md): a header, the starting state as compact JSON, then the
// inputs delta-coded, then a checksum.
std::string encodeRecording(const Recording& r);
// Refuses anything malformed, truncated, oversized or out of range with a message saying what.
std::optional<Recording> decodeRecording(const std::string& bytes, std::string& error,
                                         const RecordingLimits& limits = {});

// Reads and writes recording files. Writing is crash-safe: a temporary file, flushed, renamed over.
bool writeRecordingFile(const std::string& path, const Recording& r, std::string& error);
std::optional<Recording> readRecordingFile(const std::string& path, std::string& error,
                                           const RecordingLimits& limits = {});

// Records every game of a run and keeps, per mode, the last game and the best one in the data
// folder's `replays/` (`last-game-single.qrp`, `best-game-single.qrp`, ...). A game counts once it
// has been lost and handed over to the results screen; a game left early (a mode switch) is dropped.
class Recorder final : public BestRecordings {
public:
    Recorder(AppContext& ctx, std::string dataDir);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // The last game recorded in this run (also written to the data folder).
    const std::optional<Recording>& last() const { return last_; }
    int gamesRecorded() const { return games_; }
    std::string folder() const { return dir_ + "/replays"; }
    // The kept best game of `mode` encoded, when it is a readable recording of a game that scored `score`.
    std::optional<std::string> best(const std::string& mode, int64_t score) const;
    std::optional<std::string> bestRecording(const std::string& mode, int64_t score) const override {
        return best(mode, score);
    }

private:
    void begin(const std::string& mode);
    void finish(uint32_t frames, bool lost);
    void keep(const Recording& r);
    void add(Recording::Input in);

    AppContext& ctx_;
    std::string dir_;
    std::optional<Recording> current_;
    GameBoundaries boundaries_;
    std::optional<Recording> last_;
    int games_ = 0;
};

// Profile keys a recording leaves out: the player's account and whereabouts, which no game reads.
bool isAccountKey(const std::string& key);

}  // namespace quillow
