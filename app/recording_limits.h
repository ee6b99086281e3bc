#pragma once
#include <cstddef>
#include <cstdint>

#include "app/profile_keys.h"

namespace quillow::recording_limits {

// What a recording may hold, for the recorder and for every reader of it alike: the recorder keeps
// only a game that fits (a game that outgrows them is not kept, with a line in the log), and the
// readers (--verify, --replay, the score server's verifier) refuse anything beyond them. Widen a
// reader's limit freely; narrowing one would refuse games already kept on players' disks and on
// servers.

// The whole file, and its JSON start.
inline constexpr std::size_t kMaxBytes = 4 << 20;
inline constexpr std::size_t kMaxHeaderBytes = 256 * 1024;
// Inputs, and frames from the start to the hand-over (an hour of play at 60 frames a second).
inline constexpr std::size_t kMaxInputs = 500'000;
inline constexpr std::uint32_t kMaxFrames = 60 * 60 * 60;

// The wall clock the game began at, in Unix seconds: the seed of its random draws. `--seed` takes
// up to kMaxSeedOption; readers take ten times as much, so a run begun there still records and
// verifies however long it goes on.
inline constexpr std::int64_t kMinSeed = 1;
inline constexpr std::int64_t kMaxSeedOption = 100'000'000'000;
inline constexpr std::int64_t kMaxSeed = 10 * kMaxSeedOption;

// Touches, keys and the claimed score.
inline constexpr std::int64_t kMaxTouchId = INT32_MAX;  // a touch id is an int where it is made
inline constexpr double kMaxCoordinate = 1e6;           // content units, either way from the origin
inline constexpr std::size_t kMaxKeyName = 32;
inline constexpr std::int64_t kMaxScore = 1'000'000'000;

// The profile a game starts from holds what the game stores: its running total goes up to
// kMaxScoreTotal (app/profile_keys.h).

}  // namespace quillow::recording_limits
