#pragma once
#include <string>

#include "app/modes.h"
#include "app/profile_keys.h"

namespace quillow {

// What differs between the game modes; the play-field modules read it instead of being copied.
// A rule both modes share is written once; these are the values (and the one changed rule,
// colour matching) by which the colour mode differs from the standard one.
struct ModeRules {
    // The mode's names, from the table of game modes.
    std::string sceneName = kGameModes[0].scene;
    std::string otherMode = kGameModes[0].otherMode;
    std::string challengesScene = kGameModes[0].challengesScene;
    Key<bool> tutorialKey = keys::tutorialDone(kGameModes[0]);  // the profile flag of its tutorial
    std::string difficultyLabel = kGameModes[0].label;

    // Three bars side by side, and a block lands only on the bar of its own colour (the colour
    // mode); otherwise one line on which every block lands.
    bool colourMatching = false;
    double lineWidth = 40, lineWidthSmall = 38;  // of the line, or of each bar
    double blockScale = 1;                       // blocks (normal and tutorial) are made at this scale
    int blockColours = 2;                        // normal blocks draw from the first this many colours
    double blockDamping = 6, blockDampingSmall = 5.3;
    bool boostMeter = true;                        // landings fill a boost meter (and may be worth more than 1)
    bool judged = kGameModes[0].judgesChallenges;  // the game end judges the current challenge

    bool spawning = true;     // blocks spawn on a timer; without it only the blocks placed in the game play
    double spawnDelayMs = 0;  // after the tap, before the spawn timer starts
    double spawnPeriodMs = 1200;
    double spawnPeriodAfterTutorialMs = 1500;
    double risePeriodMs = 8;

    // The next jump's candidates lie this far from the line's x on either side; the bounds keep
    // the target `width` / jumpBoundsDivisor + `blockLength` from the edges.
    double jumpNear = 20, jumpFar = 60;
    double jumpBoundsDivisor = 3.5;
    double gameEndTintDelayMs = 0;  // before the line (or the middle bar) turns red

    // Tutorial: the gap between a spawn range and the line beyond half a block, the texts and
    // where they stand.
    double tutorialSpawnGap = 1;
    std::string helpFirst2, helpSecond, helpSecond2;
    double helpWrapWidth = 380, help2Dy = 145;
};

// The two rows: the standard mode and the colour mode.
const ModeRules& standardModeRules();
const ModeRules& colourModeRules();

}  // namespace quillow
