#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/recording.h"

namespace quillow {

// How fast a recorded game's input came, measured against the game it was played in: what a
// verification holds against the fastest hands a person has (thresholds in docs/replays.md).
struct InputPace {
    int peakTouchesPerSecond = 0;  // most touches begun in any one second of the game
    int peakTouchesPer10s = 0;     // most touches begun in any ten seconds
    int newBlocks = 0;             // blocks that came into play
    int answeredAtOnce = 0;        // of them, met by a touch on their side sooner than a person sees them
    double answeredByChance = 0;   // how many of them the same touches, spread evenly, would have met
    nlohmann::json toJson() const;
};

// A block that came into play on `frame` (frames since the game scene's creation), on the left
// half of the screen or the right.
struct BlockArrival {
    uint32_t frame = 0;
    bool left = false;
};

InputPace measurePace(const Recording& r, const std::vector<BlockArrival>& arrivals);
// Why no person made this input, or nullopt when a person can have.
std::optional<std::string> inhumanPace(const InputPace& pace);

// The limits, in frames of 1/60 s and touches.
struct PaceLimits {
    static constexpr int kMaxTouchesPerSecond = 20;
    static constexpr int kMaxTouchesPer10s = 150;
    static constexpr uint32_t kAtOnceFrames = 6;  // 100 ms: no one sees a block and touches that fast
    static constexpr int kMinBlocksJudged = 20;   // fewer new blocks say nothing about reactions
    // Share of new blocks met at once beyond what the player's own rate of touches meets by chance.
    static constexpr double kMaxShareBeyondChance = 0.4;
};

}  // namespace quillow
