/*
 * Builds the rules of the two modes, each on its first request, and returns references that stay
 * valid while the program runs. Both rows start from the defaults in `ModeRules`, so changing a
 * default there also changes the colour mode wherever it sets no value of its own.
 */
#include "game/game_state.h"
#include "game/tutorial.h"

namespace quillow {

const ModeRules& standardModeRules() {
    static const ModeRules rules = [] {
        ModeRules r;
        r.helpFirst2 = kHelpFirst2;
        r.helpSecond = kHelpSecond;
        r.helpSecond2 = kHelpSecond2;
        return r;
    }();
    return rules;
}

const ModeRules& colourModeRules() {
    static const ModeRules rules = [] {
        ModeRules r;
        const GameMode& mode = kGameModes[1];
        r.sceneName = mode.scene;
        r.otherMode = mode.otherMode;
        r.challengesScene = mode.challengesScene;
        r.tutorialKey = keys::tutorialDone(mode);
        r.difficultyLabel = mode.label;
        r.colourMatching = true;
        r.lineWidth = 53;
        r.lineWidthSmall = 51;
        r.blockScale = 0.85;
        r.blockColours = 3;
        r.blockDamping = 6.2;
        r.boostMeter = false;
        r.judged = mode.judgesChallenges;
        r.spawnDelayMs = 1000;
        r.spawnPeriodMs = 1500;
        // `jumpFar` keeps its default, so jumps here span 50 to 60 units instead of 20 to 60.
        r.jumpNear = 50;
        r.jumpBoundsDivisor = 2.5;
        r.gameEndTintDelayMs = 200;
        r.tutorialSpawnGap = 2;
        r.helpFirst2 = "\n\nMatch the colors\nfor three blocks";
        r.helpSecond = "You're doing great";
        r.helpSecond2 = "Keep matching the colors";
        r.helpWrapWidth = 357;
        r.help2Dy = 150;
        return r;
    }();
    return rules;
}

}  // namespace quillow
