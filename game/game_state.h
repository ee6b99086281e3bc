#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/modes.h"
#include "engine/display/progress_bar.h"
#include "engine/engine.h"
#include "game/palettes.h"
#include "game/shake.h"
#include "progress/objectives.h"

namespace quillow {

// One block on the field. Its position lives on `obj` (anchored at its top centre, so y is the
// top edge); the rest is the block's own bookkeeping.
struct Brick {
    std::shared_ptr<engine::Image> obj;
    double initialX = 0;
    bool win = false;
    bool lost = false;
    bool touchesLine = false;
    double speed = 5;
    bool isPushed = false, isPushedLeft = false, isPushedRight = false;
    bool playedSound = false;
    int rColor = 0, gColor = 0, bColor = 0;
    engine::EmitterRef vent;
    std::optional<double> oldPositionX;
    bool checkedCompleted = false;  // tutorial blocks only
    engine::GroupRef mark;          // its colour mark, while the colour marks are on
};
using BrickRef = std::shared_ptr<Brick>;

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
    double brickScale = 1;                       // blocks (normal and tutorial) are made at this scale
    int blockColours = 2;                        // normal blocks draw from the first this many colours
    double brickDamping = 6, brickDampingSmall = 5.3;
    bool boostMeter = true;                        // landings fill a boost meter (and may be worth more than 1)
    bool judged = kGameModes[0].judgesChallenges;  // the game end judges the current challenge

    double spawnDelayMs = 0;  // after the tap, before the spawn timer starts
    double spawnPeriodMs = 1200;
    double spawnPeriodAfterTutorialMs = 1500;
    double risePeriodMs = 8;

    // The next jump's candidates lie this far from the line's x on either side; the bounds keep
    // the target `_w` / jumpBoundsDivisor + `brickLength` from the edges.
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
const ModeRules& singleModeRules();
const ModeRules& multiModeRules();

// One bar of the line: its rectangle (its x is its anchor) and its colour, which the matching rule
// compares with a block's colour.
struct Bar {
    std::shared_ptr<engine::Rect> obj;
    int rColor = 0, gColor = 0, bColor = 0;
};

// Block image and trail constants.
constexpr double kBrickWidth = 102, kBrickHeight = 117;
constexpr double kBrickHalfWidth = 51;
constexpr double kPushedClimb = 0.2;  // units per rise tick while a finger touches the block
constexpr double kTrailOffsetY = 150;
// The particle image of trails and explosions, trail.png, at its 1x size.
constexpr double kTrailImageSize = 100;
// A trail's streaks drift down slowly (content units per ms) within this arc around straight down.
constexpr double kTrailDriftSpeed = 0.05, kTrailSpreadDeg = 20;
// An explosion's sparks fly out in every direction and fall (units per ms, and per ms squared).
constexpr double kExplosionSpeed = 0.3, kExplosionGravity = 0.0004, kExplosionLifeMs = 700;

// The state of one game scene, built afresh with the scene, in parts owned by their modules. Each
// module's functions take the part they change (and read the play field); the scene composes the
// parts into one `GameState`, whose members keep the names the rules use.

// What every module reads: the mode's rules, the field's size, the palette and the scene's group.
// Set when the scene is created and not changed by play.
struct PlayField {
    ModeRules rules;
    // The game scene's scope: every timer, tween and listener of the game goes through it, so all
    // of them end when the scene hides or goes.
    engine::Scope* scope = nullptr;
    double _w = 1200, _h = 800, centerX = 600, centerY = 400;
    bool isSmallerDevice = false;
    int myColor = 0;  // index into the mode's palette table, from 0
    // The palette in the standard mode's terms: colours 1 and 2 (and 3 in the colour mode) for
    // blocks, 3 for tutorial blocks, 4 for the lives row and the lose-sequence tint. The colour
    // mode's palette gives its three colours and its colour 3 again as colour 4.
    Palette colours{};
    const Palette& palette() const { return colours; }
    std::string paletteName;  // the colour mode's palette name; empty in the standard mode
    engine::GroupRef sceneGroup;
    engine::ObjectRef background;
    std::shared_ptr<engine::Image> fingerL, fingerR;
};

// The line and its jumps (game/line, game/landing).
struct LineState {
    // The bars left to right: one in the standard mode, three in the colour mode. `line` is the
    // last one made (bar 3 in the colour mode, whose x is its left edge); `currentLine` is the bar
    // the landing check matched last.
    std::vector<Bar> lineTable;
    std::shared_ptr<engine::Rect> line;
    const Bar* currentLine = nullptr;
    int movingScore = 0;         // landing count at which the line jumps next
    int movingScoreCounter = 0;  // landings so far in this scene
    double xPosLine = 0;
    std::string lineDirection;
    int directionCounter = 0;
    double brickLength = 100;
};

// The boost meter (game/boost, game/boost_collapse); absent in the colour mode.
struct BoostMeter {
    std::shared_ptr<engine::Rect> boostLine;
    std::shared_ptr<engine::Image> boostCap;
    std::shared_ptr<engine::Text> boostText;  // the level text
    int scoreValue = 1;                       // points per landing
    double boostProgress = 0;
    int boostLevelCurrent = 1;
    int boostSegments = 4;
    bool changePointText = false;
    std::optional<bool> twoBoostLevels;
    std::vector<engine::TweenRef> collapseTweens;   // a boost fill cancels these
    std::vector<engine::TweenRef> boostFillTweens;  // the running fill tweens of cap and bar
    // One step of the meter, taken by every landing (null while the meter does nothing).
    std::function<void()> boostStep;
};

// Lives and losing (game/lives).
struct LivesState {
    engine::GroupRef lifeBrickGroup;
    std::vector<std::shared_ptr<engine::Image>> lifeSlots;
    std::vector<engine::ObjectRef> livesTable;  // the full icons, rightmost first
    int livesNum = 4;
    bool lostFirstLife = false;
    ScoreBeforeLose scoreBeforeLose;  // the score at the first and second life lost
    bool lost = false;
    std::vector<engine::ObjectRef> lostBricksTable;
    std::vector<engine::EmitterRef> ventTable;
    int alternateSmash = 2;  // even plays "splat02.mp3", odd "splat01.mp3"
    engine::SoundRef smashSound01, smashSound02;
};

// The first-time tutorial (game/tutorial).
struct TutorialState {
    int completedBricks = 0;
    bool helpDisplayed = false, helpDisplayed2 = false, tutorialDone = false;
    bool firstGame = false;  // this game directly follows the tutorial
    std::shared_ptr<engine::Text> helpText, helpText2;
};

// The start overlay, its icons and the difficulty label (game/start_overlay, game/play_field).
struct StartOverlayState {
    engine::GroupRef tutorial_group;
    std::shared_ptr<engine::Rect> tutorial_overlay;
    std::shared_ptr<engine::Text> tutText, tutText2;
    std::shared_ptr<engine::Image> touchLeft, touchRight, leftCircle, rightCircle;
    engine::GroupRef buttons_group;
    std::shared_ptr<engine::Image> challengesIcon, musicOnIcon, musicOffIcon, multiIcon, singleIcon;
    std::shared_ptr<engine::Text> difficultyText;
    std::vector<engine::TimerRef> difficultyTimers;  // to stop the label early (the scope owns them)
    bool game_started = false;
};

// The whole game scene: the parts, and what the scene itself keeps (blocks, score, timers).
struct GameState : PlayField, LineState, BoostMeter, LivesState, TutorialState, StartOverlayState {
    std::shared_ptr<engine::Text> scoreLabel, scoreText;
    std::shared_ptr<engine::Text> paletteText;  // the palette's name, shown at the start
    // The colour marks (game/colour_marks), while they are on: the bars' marks above the bars.
    bool colourMarks = false;
    engine::GroupRef barMarkGroup;

    std::vector<BrickRef> brickTable;
    std::vector<engine::EmitterRef> ventTableAlive;
    std::vector<engine::ObjectRef> outLineTable;  // landing outlines still animating
    int score = 0;
    bool bricks_rested = false;
    bool obj_done = false, objective_pos_incremented = false;

    // The game end (game/game_end, game/success_overlay).
    engine::SoundRef swishSound;
    JudgeResult judged;             // the challenge judged at the game end
    engine::GroupRef successGroup;  // the challenge success overlay, while shown
    engine::ProgressBarRef rewardBar;
    std::shared_ptr<engine::Text> levelText;

    // Repeating timers of the scene.
    engine::TimerRef addBricksTimer, moveBricksTimer, checkWinTimer, exploitOneTimer;
    engine::TimerRef addBricksTutTimer, moveBricksTutTimer;

    // A block reached the top edge without landing.
    std::function<void(Brick&)> onMiss;
    ShakeState shake;  // the stage shake of this scene's misses and loss (game/shake)
    // Fingers: each one's running tween, so a new touch can cancel it.
    engine::TweenRef leftFingerTrans, rightFingerTrans;
    // The game is lost (the stuck-block rule); the scene ends the game.
    std::function<void()> onLose;
};

}  // namespace quillow
