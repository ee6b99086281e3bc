#pragma once
#include <memory>
#include <string>

#include "game/blocks.h"
#include "game/line.h"
#include "game/play_field.h"

namespace quillow {

struct GameServices;

// The first-time tutorial: landings counted, which help has been shown, and the help texts.
struct TutorialState {
    int completedBlocks = 0;
    bool helpDisplayed = false, helpDisplayed2 = false, tutorialDone = false;
    bool firstGame = false;  // this game directly follows the tutorial
    std::shared_ptr<engine::Text> helpText, helpText2;
};

struct GameState;

// The first-time tutorial of a mode: slow blocks from the left until three have landed, then from
// the right until six have, with help texts; misses cost nothing. Once six have landed and the
// field is empty, a first, gentler game follows in the same scene.

// Whether this mode's tutorial has been completed (its profile key is true).
bool tutorialDone(const GameServices& ctx, const PlayField& field);

// The tutorial's start: its timers, the line dropping in, and the line held in the middle.
void tutorialStart(GameServices& ctx, GameState& g);

// The tutorial spawn tick (every `kSpawnPeriodMs`, tutorial.cpp).
BlockRef addBricksTutorial(GameServices& ctx, GameState& g);

// The tutorial rise tick (every 8 ms): rises blocks, counts landings, forgives misses and then
// moves the tutorial on.
void moveBricksTutorial(GameServices& ctx, GameState& g);

// Puts both help texts at (x, ...) with the given wording, hidden.
void displayHelpText(GameServices& ctx, const PlayField& field, TutorialState& tutorial, const std::string& txt,
                     const std::string& txt2, double x);

// The help texts' wording.
inline constexpr const char* kHelpFirst = "Touch to push";
inline constexpr const char* kHelpFirst2 = "\n\nPlace three blocks\non the line";
inline constexpr const char* kHelpSecond = "Great Job !";
inline constexpr const char* kHelpSecond2 = "Don't let them miss the line";

}  // namespace quillow
