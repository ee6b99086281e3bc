#pragma once
#include <memory>
#include <string>
#include <vector>

#include "app/context.h"
#include "app/game_boundaries.h"
#include "app/recording.h"
#include "engine/engine.h"

namespace quillow {

// One recorded game built again on an engine of its own, from the game scene's creation to its
// hand-over: the same device, seed, profile, sounds and inputs on the same frames, in a throwaway
// data folder (the player's own profile is never touched). Live input is ignored. What a replay,
// a verification and the viewer's seeking share: a seek builds a fresh one and runs it to the
// moment without drawing.
class ReplayGame {
public:
    struct Options {
        bool window = false;  // real clock in a window (Esc leaves), or headless as fast as it can
        bool render = false;  // the engine draws its own frames (screenshots, a window)
        int windowWidth = 0, windowHeight = 0;
        std::string assetRoot;            // empty: the engine's default
        std::string traceFile;            // the game's trace, as the recorded run wrote it
        bool unwatched = false;           // the results screen it hands over to is not built
        uint32_t lastFrame = UINT32_MAX;  // stops here at the latest (the hand-over frame if sooner)
    };
    // Null, with the reason in `error`, when this build cannot play the recording.
    static std::unique_ptr<ReplayGame> start(const Recording& r, const Options& options, std::string& error);
    ~ReplayGame();
    ReplayGame(const ReplayGame&) = delete;
    ReplayGame& operator=(const ReplayGame&) = delete;

    engine::Engine& engine() { return *engine_; }
    AppContext& context() { return *context_; }
    const Recording& recording() const { return recording_; }
    // Frames played since the game scene's creation (the next frame to play).
    uint32_t frame() const;
    // The game handed over or reached its last frame: no frame is played after this.
    bool ended() const { return engine_->quitRequested(); }
    void playFrame();
    // Plays frames, undrawn unless the engine draws its own, up to `frame` (or the end).
    void playTo(uint32_t frame);
    // The score the game shows now (its `lose` score once lost).
    int64_t score() const;

    bool handedOver() const { return handedOver_; }
    bool lost() const { return lost_; }
    int64_t lostScore() const { return lostScore_; }
    // The frames the game ran from its creation to its hand-over, once it has ended.
    uint32_t framesPlayed() const;
    // The window run's Escape.
    bool left() const { return left_; }

private:
    ReplayGame(const Recording& r, const Options& options);
    bool build(std::string& error);
    void queueInputsUpTo(uint64_t frame);

    Recording recording_;
    Options options_;
    std::string scratch_;
    std::unique_ptr<engine::Engine> engine_;
    std::unique_ptr<AppContext> context_;
    std::vector<engine::SoundRef> heldSounds_;
    std::unique_ptr<GameBoundaries> boundaries_;
    size_t nextInput_ = 0;
    uint32_t lastFrame_ = 0, framesAtHandOver_ = 0;
    bool handedOver_ = false, lost_ = false, left_ = false;
    int64_t lostScore_ = 0;
};

}  // namespace quillow
