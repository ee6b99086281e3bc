#include "game/game_end.h"

#include "app/fade.h"
#include "app/modes.h"
#include "game/colortransition.h"
#include "game/success_overlay.h"

namespace quillow {

namespace {

ColorFractions fractions(const Rgb& c) { return {col(c.r), col(c.g), col(c.b)}; }

void stopEveryEmitter(GameState& g) {
    for (auto* list : {&g.lives.ventTable, &g.blocks.ventTableAlive}) {
        for (auto& e : *list) {
            e->stop();
            e->destroy();
        }
        list->clear();
    }
}

void judge(AppContext& ctx, GameState& g) {
    if (!g.field.rules.judged) return;
    if (!ctx.profile().isSet(keys::scene_viewed)) return;  // the first games after installation are never judged
    g.end.judged = judgeChallenge(ctx.profile(), g.blocks.score, g.lives.scoreBeforeLose);
    if (!g.end.judged.judged) return;
    ctx.engine.trace.emit("judge",
                          {{"kind", g.end.judged.kind}, {"row", g.end.judged.row}, {"passed", g.end.judged.passed}});
    if (!g.end.judged.passed) return;
    g.end.objective_pos_incremented = g.end.judged.kind == "type4";
    ctx.saveBox();
}

void chooseRoute(AppContext& ctx, GameState& g) {
    if (!g.field.rules.judged) {  // never a challenge here, and `objective_done` is left as it is
        gotoRetry(ctx, g);
        return;
    }
    if (ctx.profile().value(keys::objective_done)) {
        g.end.obj_done = true;
        renderObjectiveSuccess(ctx, g);
    } else {
        gotoRetry(ctx, g);
    }
    ctx.profile().set(keys::objective_done, false);
    ctx.saveBox();
}

// The middle bar (the line itself in the standard mode) comes to the front and turns red while
// every bar widens; the middle one covers the screen.
void wipeRed(AppContext& ctx, GameState& g) {
    const Bar& middle = g.line.lineTable[g.line.lineTable.size() / 2];
    middle.obj->toFront();
    const bool passed = ctx.profile().value(keys::objective_done);
    ColorTweenParams tint;
    tint.delay = passed ? 0 : g.field.rules.gameEndTintDelayMs;
    colorTransition(*g.field.scope, middle.obj, fractions({middle.rColor, middle.gColor, middle.bColor}),
                    fractions(passed ? kSuccessRed : kRetryRed), 200, tint);
    for (const Bar& bar : g.line.lineTable) {
        engine::TweenParams widen;
        widen.width = g.field._w + 400;
        widen.time = 400;
        widen.transition = engine::easing::inExpo;
        if (&bar == &middle) widen.onComplete = [&ctx, &g] { chooseRoute(ctx, g); };
        g.field.scope->tween(bar.obj, widen);
    }
}

// The red cover is there at once; the results screen is uncovered after a short hold (the
// success overlay's lighter red first turns into the results screen's red).
void coverAndChange(AppContext& ctx, bool fromSuccess) {
    CoverFade fade;
    fade.colour = fromSuccess ? kSuccessRed : kRetryRed;
    fade.name = "retryOverlay";
    fade.holdMs = fromSuccess ? 130 : 40;
    fade.uncoverMs = 800;
    fade.change = [&ctx] { ctx.engine.composer.gotoScene(kSceneRetry); };
    if (fromSuccess) {
        fade.onChanged = [&ctx](const engine::ObjectRef& cover) {
            colorTransition(ctx.scope, cover, fractions(kSuccessRed), fractions(kRetryRed), 400);
        };
    }
    coverChangeUncover(ctx, std::move(fade));
}

}  // namespace

void removeListeners(AppContext& ctx, GameState& g) {
    g.field.scope->after(kGameEndDelayMs, [&ctx, &g] { gotoGameEnd(ctx, g); });
}

void gotoGameEnd(AppContext& ctx, GameState& g) {
    stopEveryEmitter(g);
    ctx.profile().set(keys::current_score, g.blocks.score);
    ctx.saveBox();
    addToScoreTotal(ctx.profile(), g.blocks.score);
    judge(ctx, g);
    wipeRed(ctx, g);
}

void gotoRetry(AppContext& ctx, GameState& g) {
    g.field.scope->after(20, [&ctx, &g] { coverAndChange(ctx, g.end.obj_done); });
}

void tearDownGameScene(AppContext& ctx, GameState& g) {
    ctx.engine.stage.root->setPosition(0, 0);
    // The font names stay: the next scene has already been built with them and may still use them.
    for (auto& b : g.blocks.brickTable) b->obj->removeSelf();
    for (auto& clone : g.lives.lostBricksTable) clone->removeSelf();
    for (auto& icon : g.lives.livesTable) icon->removeSelf();
    g.lives.lostBricksTable.clear();
    g.lives.livesTable.clear();
    for (const auto& o : {engine::ObjectRef(g.lives.lifeBrickGroup), engine::ObjectRef(g.overlay.tutorial_group)})
        if (o) o->removeSelf();
    ctx.engine.physics.stop();
}

}  // namespace quillow
