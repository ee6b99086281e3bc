/*
 * Measures how fast a recording's touches came and how many new blocks were met almost at once,
 * then words a reason when a limit is passed. `measurePace` reduces the inputs to touch begins
 * with a frame and a side, and `inhumanPace` compares the resulting counts in turn and reports the
 * first one over its limit. The inputs must be in frame order, as both the sliding window and the
 * binary search depend on it.
 */
#include "app/play_judge.h"

#include <algorithm>
#include <cmath>

namespace quillow {

namespace {

constexpr uint32_t kSecond = 60;  // frames

// The most begins within any `window` frames.
int peak(const std::vector<uint32_t>& begins, uint32_t window) {
    // `from` trails `to` and neither moves back, so one pass is enough. The window is half-open:
    // with 60 frames, begins at 0, 59 and 60 give 2, because 60 - 0 pushes the first one out. No
    // begins give 0.
    int best = 0;
    size_t from = 0;
    for (size_t to = 0; to < begins.size(); ++to) {
        while (begins[to] - begins[from] >= window) ++from;
        best = std::max(best, static_cast<int>(to - from + 1));
    }
    return best;
}

}  // namespace

nlohmann::json InputPace::toJson() const {
    return {{"touches_1s", peakTouchesPerSecond},
            {"touches_10s", peakTouchesPer10s},
            {"new_blocks", newBlocks},
            {"met_at_once", answeredAtOnce},
            {"met_by_chance", std::round(answeredByChance * 10) / 10}};
}

InputPace measurePace(const Recording& r, const std::vector<BlockArrival>& arrivals) {
    struct Begin {
        uint32_t frame;
        bool left;
    };
    std::vector<Begin> begins;
    std::vector<uint32_t> frames;
    const double middle = r.contentWidth / 2;
    for (const auto& in : r.inputs) {
        if (in.isKey || in.touch.phase != engine::Phase::Began) continue;
        begins.push_back({in.frame, in.touch.x < middle});
        frames.push_back(in.frame);
    }
    InputPace pace;
    pace.peakTouchesPerSecond = peak(frames, kSecond);
    pace.peakTouchesPer10s = peak(frames, 10 * kSecond);
    pace.newBlocks = static_cast<int>(arrivals.size());
    // Touches that come at random, at the player's own rate on a side, meet a block within the
    // window with the chance 1 - e^(-rate x window).
    const double seconds = std::max(1.0, r.lengthFrames / static_cast<double>(kSecond));
    const auto onLeft = std::count_if(begins.begin(), begins.end(), [](const Begin& b) { return b.left; });
    const double window = PaceLimits::kAtOnceFrames / static_cast<double>(kSecond);
    // For example, 30 left begins in 60 s are 0.5 a second; over the 0.1 s window that is 1 -
    // e^-0.05, a chance of about 0.049 for each left block.
    const double chanceLeft = 1 - std::exp(-static_cast<double>(onLeft) / seconds * window);
    const double chanceRight =
        1 - std::exp(-(static_cast<double>(begins.size()) - static_cast<double>(onLeft)) / seconds * window);
    for (const auto& a : arrivals) {
        // Adding up the chances gives the expected number of blocks met, which is why it is a
        // fraction.
        pace.answeredByChance += a.left ? chanceLeft : chanceRight;
        // The first touch after the block came, on its side, within the time no one reacts in.
        auto it = std::upper_bound(begins.begin(), begins.end(), a.frame,
                                   [](uint32_t f, const Begin& b) { return f < b.frame; });
        // A touch on the arrival frame itself does not count: a block that came on frame 100 is
        // met by frames 101 to 106. The break counts a block once, but one touch may meet several
        // blocks.
        for (; it != begins.end() && it->frame <= a.frame + PaceLimits::kAtOnceFrames; ++it) {
            if (it->left == a.left) {
                ++pace.answeredAtOnce;
                break;
            }
        }
    }
    return pace;
}

std::optional<std::string> inhumanPace(const InputPace& p) {
    if (p.peakTouchesPerSecond > PaceLimits::kMaxTouchesPerSecond)
        return std::to_string(p.peakTouchesPerSecond) + " touches in one second (a person makes at most " +
               std::to_string(PaceLimits::kMaxTouchesPerSecond) + ")";
    if (p.peakTouchesPer10s > PaceLimits::kMaxTouchesPer10s)
        return std::to_string(p.peakTouchesPer10s) + " touches in ten seconds (a person keeps up at most " +
               std::to_string(PaceLimits::kMaxTouchesPer10s) + ")";
    // With 50 blocks and 4 expected by chance, 24 met at once still pass (20 is not above 0.4 x
    // 50), and 25 do not.
    if (p.newBlocks >= PaceLimits::kMinBlocksJudged &&
        p.answeredAtOnce - p.answeredByChance > PaceLimits::kMaxShareBeyondChance * p.newBlocks)
        return std::to_string(p.answeredAtOnce) + " of " + std::to_string(p.newBlocks) +
               " new blocks met by a touch within 100 ms of coming into play, where touches at that rate meet " +
               std::to_string(static_cast<int>(std::lround(p.answeredByChance))) + " (no one sees them that fast)";
    return std::nullopt;
}

}  // namespace quillow
