/*
 * Runs the first-time tutorial from repeating timers on the field's scope, then turns the same
 * GameState into a first normal game. Each rise step moves the blocks and adds landings to
 * completedBlocks; unless the step ended on a miss, advance then picks the stage from that count.
 * The same count decides the side on which new blocks spawn. Once the last landings are in and the
 * field is empty, the tutorial's spawn and rise timers give way to the normal ones, while the win
 * and exploit timers are left running.
 */
#include "game/tutorial.h"

#include "engine/engine.h"
#include "game/blocks.h"
#include "game/game_state.h"
#include "game/landing.h"
#include "game/line.h"
#include "game/lives.h"
#include "game/push.h"
#include "game/services.h"

namespace quillow {

namespace {

constexpr double kSpawnPeriodMs = 1700;
constexpr double kBlockSpeed = 4.4, kBlockDamping = 6;
constexpr int kLeftLandings = 3, kAllLandings = 6;
constexpr int kHeldInMiddle = 6000;  // landings per jump: never, here and in the game after it
const Rgb kHelpColour{66, 66, 66};

void fadeHelp(const PlayField& field, TutorialState& tutorial, double alpha, double time, double delay = 0) {
    auto& s = *field.scope;
    for (auto* t : {&tutorial.helpText, &tutorial.helpText2}) {
        if (!*t) continue;
        // Earlier fades of the text are dropped first. The first help's fade-in waits 2000 ms, so
        // it could otherwise still be pending and work against a newer fade.
        s.cancelObject(t->get());
        s.tween(*t, engine::fadeTo(alpha, time, delay));
    }
}

// A tutorial miss plays every effect of a lost life, but takes no life and records nothing.
void forgiveMiss(GameServices& ctx, GameState& g, Block& b) {
    // Read before loseLife runs, so the trace reports where the block was when it missed. The lost
    // flag makes later rise steps skip the block, so one miss is handled once.
    const double x = b.obj->x();
    b.lost = true;
    loseLife(ctx, g, b);
    ctx.engine.trace.emit("miss", {{"x", x}, {"livesNum", g.lives.livesNum}, {"score", g.blocks.score}});
}

// One rise step over every block; true when it ended on a miss.
bool riseTick(GameServices& ctx, GameState& g) {
    // Counting down means that a block leaving the table does not shift those still to be visited.
    // The test comes before the decrement, so an empty table ends the loop without the unsigned
    // index wrapping.
    for (size_t i = g.blocks.onField.size(); i-- > 0;) {
        BlockRef b = g.blocks.onField[i];  // keep it alive while it may leave the table
        if (b->lost) continue;
        // A block keeps its win flag over many steps; checkedCompleted makes it count as one
        // landing.
        if (b->win && !b->checkedCompleted) {
            b->checkedCompleted = true;
            ++g.tutorial.completedBlocks;
        }
        // The block keeps rising until its bottom edge passes the top of the screen (y 0). Past
        // that point a block that never landed is a miss, and a landed one is simply removed.
        if (b->obj->contentBounds().yMax > 0) {
            if (b->isPushed && !b->playedSound) {
                ctx.playSound(ctx.touchSound);
                b->playedSound = true;
            }
            b->obj->setY(b->obj->y() - (b->isPushed ? kPushedClimb : b->speed));
        } else if (!b->win) {
            forgiveMiss(ctx, g, *b);
            // The blocks not yet visited stay where they are for this step, and moveBricksTutorial
            // skips advance.
            return true;
        } else {
            removeBlock(g.blocks, *b);
        }
    }
    return false;
}

// The second help, midway between the left edge and the line, once the first has faded.
void showSecondHelp(const PlayField& field, const LineState& line, TutorialState& tutorial) {
    fadeHelp(field, tutorial, 0, 200);
    // The 1500 ms wait outlasts the 200 ms fade, so the same two text objects can be reworded
    // while hidden. The line's edge is read when the wait ends, not when it starts: an edge at 300
    // then centres the texts on x 150.
    field.scope->after(1500, [&field, &line, &tutorial] {
        const double midway = lineLeftEdge(line) / 2;
        tutorial.helpText->setText(field.rules.helpSecond);
        tutorial.helpText2->setText(field.rules.helpSecond2);
        for (auto* t : {tutorial.helpText.get(), tutorial.helpText2.get()}) {
            t->anchorX = 0.5;
            t->setX(midway);
        }
        fadeHelp(field, tutorial, 1, 200);
    });
}

// The tutorial is over: the score starts from 0 and the first game runs on the same field.
void startFirstGame(GameServices& ctx, GameState& g) {
    auto& s = *g.field.scope;
    g.blocks.score = 0;
    g.blocks.scoreText->setText("0");
    s.cancel(g.timers.moveBricksTutTimer);
    if (g.timers.addBricksTutTimer) s.cancel(g.timers.addBricksTutTimer);  // normally gone already
    s.tween(g.blocks.scoreText, engine::fadeTo(1, 400));
    s.tween(g.blocks.scoreLabel, engine::fadeTo(1, 400));
    // Written only here, so tutorialDone does not report this mode as completed through an
    // unfinished tutorial.
    ctx.profile().set(g.field.rules.tutorialKey, true);
    ctx.saveBox();
    g.tutorial.firstGame = true;
    g.timers.addBricksTimer = s.every(g.field.rules.spawnPeriodAfterTutorialMs, [&ctx, &g] { addBricks(ctx, g); });
    g.timers.moveBricksTimer = s.every(g.field.rules.risePeriodMs, [&ctx, &g] { moveBricks(ctx, g.blocks, g.onMiss); });
    s.after(1300, [&g] { g.field.scope->tween(g.lives.lifeIconGroup, engine::fadeTo(1, 400)); });
    ctx.engine.trace.emit("tutorial", {{"step", "done"}});
}

// Called after every rise step without a miss, so the flags keep each help from being shown again.
// After the last landing, the first step that still finds blocks on the field stops the spawning
// and hides the help; later steps wait for the field to empty. startFirstGame cancels the rise
// timer that leads here, which ends these calls.
void advance(GameServices& ctx, GameState& g) {
    if (g.tutorial.completedBlocks == 0 && !g.tutorial.helpDisplayed) {
        displayHelpText(ctx, g.field, g.tutorial, kHelpFirst, g.field.rules.helpFirst2, lineRightEdge(g.line) + 60);
        fadeHelp(g.field, g.tutorial, 1, 200, 2000);
        g.tutorial.helpDisplayed = true;
    } else if (g.tutorial.completedBlocks == kLeftLandings && !g.tutorial.helpDisplayed2) {
        showSecondHelp(g.field, g.line, g.tutorial);
        g.tutorial.helpDisplayed2 = true;
    } else if (g.tutorial.completedBlocks >= kAllLandings) {
        if (g.blocks.onField.empty()) {
            startFirstGame(ctx, g);
        } else if (!g.tutorial.tutorialDone) {
            fadeHelp(g.field, g.tutorial, 0, 200);
            g.field.scope->cancel(g.timers.addBricksTutTimer);
            g.timers.addBricksTutTimer.reset();
            g.tutorial.tutorialDone = true;
        }
    }
}

}  // namespace

bool tutorialDone(const GameServices& ctx, const PlayField& field) {
    // A key that was never stored counts as not completed.
    return ctx.profile().get(field.rules.tutorialKey).value_or(false);
}

void tutorialStart(GameServices& ctx, GameState& g) {
    auto& s = *g.field.scope;
    g.timers.addBricksTutTimer = s.every(kSpawnPeriodMs, [&ctx, &g] { addBricksTutorial(ctx, g); });
    g.timers.moveBricksTutTimer = s.every(g.field.rules.risePeriodMs, [&ctx, &g] { moveBricksTutorial(ctx, g); });
    g.timers.checkWinTimer = s.every(110, [&ctx, &g] { checkWin(ctx, g.field, g.line, g.boost, g.blocks); });
    g.timers.exploitOneTimer = s.every(800, [&g] { exploitOne(g.blocks, g.onLose); });
    revealLine(g.field, g.line);  // the cap, the score and the lives row stay hidden
    g.line.movingScore = kHeldInMiddle;
    g.line.lineDirection = "left";
    ctx.engine.trace.emit("tutorial", {{"step", "start"}});
}

BlockRef addBricksTutorial(GameServices& ctx, GameState& g) {
    // No block is made on this tick; callers must expect a null result.
    if (restRuleSkips(g.line, g.blocks)) return nullptr;
    auto& rnd = ctx.engine.random;
    const bool left = g.tutorial.completedBlocks < kLeftLandings;
    const double gap = kBlockHalfWidth + g.field.rules.tutorialSpawnGap;
    // Blocks spawn between a quarter of the width from the screen edge and the gap beside the
    // line. With a width of 800, line edges at 300 and 500 and a gap of 60, the left range runs
    // from 200 to 240 and the right one from 560 to 600.
    const double x =
        left ? static_cast<double>(rnd.range(g.field.width / 4, lineLeftEdge(g.line) - gap))
             : static_cast<double>(rnd.range(lineRightEdge(g.line) + gap, g.field.width - g.field.width / 4));
    const Rgb colour = g.field.palette()[static_cast<size_t>(rnd.range(1, 3) - 1)];
    auto b = createBlock(ctx, g, x, colour, kBlockSpeed, kBlockDamping);
    ctx.engine.trace.emit("spawn", {{"x", b->obj->x()},
                                    {"side", left ? "left" : "right"},
                                    {"speed", kBlockSpeed},
                                    {"colour", {colour.r, colour.g, colour.b}}});
    return b;
}

void moveBricksTutorial(GameServices& ctx, GameState& g) {
    if (riseTick(ctx, g)) return;
    advance(ctx, g);
}

void displayHelpText(GameServices& ctx, const PlayField& field, TutorialState& tutorial, const std::string& txt,
                     const std::string& txt2, double x) {
    for (auto* t : {&tutorial.helpText, &tutorial.helpText2}) {
        // The old pair sits in the scene group, so it is taken out before the pointers to it are
        // overwritten.
        if (*t) (*t)->removeSelf();
    }
    tutorial.helpText = engine::newText(field.sceneGroup.get(), txt, x, field.centerY + 100, ctx.customFont, 35);
    tutorial.helpText2 =
        engine::newText(field.sceneGroup.get(), txt2, x, field.centerY + field.rules.help2Dy, ctx.customFont, 25);
    tutorial.helpText2->wrapWidth = field.rules.helpWrapWidth;
    for (auto* t : {tutorial.helpText.get(), tutorial.helpText2.get()}) {
        t->anchorX = 0;
        t->align = engine::Align::Left;
        t->setFillColour(col(kHelpColour.r), col(kHelpColour.g), col(kHelpColour.b));
        t->alpha = 0;
    }
}

}  // namespace quillow
