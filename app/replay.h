#pragma once
#include <string>
#include <vector>

#include "app/recording.h"
#include "app/scenario.h"

namespace quillow {

// How a recording is played again.
struct ReplaySetup {
    bool window = false;                        // real clock in a window (Esc leaves), or headless as fast as it can
    bool render = false;                        // headless: draw (screenshots)
    std::string traceFile;                      // the game's trace, as the recorded run wrote it
    std::vector<RunOptions::Shot> screenshots;  // ms into the recorded game
    int windowWidth = 0, windowHeight = 0;      // window: its size (0 = the device's)
    std::string assetRoot;                      // empty: the engine's default
    double runMs = -1;                          // stop after this much of the game (< 0: its end)
    bool unwatched = false;                     // no window, trace or screenshot: only the outcome counts (the results
                                                // screen it hands over to is not built)
};

struct ReplayOutcome {
    bool handedOver = false;  // the game ended and went on to the results screen
    bool lost = false;        // the game was lost (its `lose` event)
    int64_t score = 0;        // the score it was lost with
    uint32_t frames = 0;      // frames played from the game scene's creation
    bool left = false;        // the viewer left early (Esc, window closed)
};

// Plays the recorded game on this build: the same device, seed, profile, sounds and inputs on
// the same frames, in a throwaway data folder (the player's own profile is never touched).
// Live input is ignored. Stops at the hand-over or one frame after the recorded one.
ReplayOutcome replayRecording(const Recording& r, const ReplaySetup& setup, std::string& error);

// The command line's --replay (watch or trace a recording) and --verify (one JSON line).
int runReplay(const RunOptions& opts, std::string& error);
// The same for a recording already read: watched in a window, or traced with --headless.
int playRecording(const Recording& r, const RunOptions& opts, std::string& error);
// --watch-best: the kept best game of the mode the player last chose (the profile's
// `currentGameMode`), from the data folder's replays/.
int runWatchBest(RunOptions opts, std::string& error);
int runVerify(const RunOptions& opts, std::string& error);
// --verify-stream: recordings one after another on standard input (each its byte count in
// decimal, a newline, then the bytes), one answer line each on standard output, as --verify
// prints it; each gets a fresh game and its own CPU limit. Ends at the end of the input.
int runVerifyStream(const RunOptions& opts, std::string& error);

// A verification's resource limits, set on its own process before the recording is read.
struct VerifyLimits {
    int cpuSeconds = 20;
    long long memoryBytes = 1ll << 30;
};
void applyVerifyLimits(const VerifyLimits& limits);
// A process verifying one recording after another: the next may use `seconds` more CPU than the
// process has used so far (a soft limit: past it the kernel stops the process with SIGXCPU).
void limitNextVerification(int seconds);

}  // namespace quillow
