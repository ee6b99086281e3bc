#include "game/game_end.h"

#include "app/modes.h"
#include "engine/engine.h"
#include "game/colour_transition.h"
#include "game/game_state.h"
#include "game/services.h"
#include "game/success_overlay.h"

namespace quillow {

namespace {

ColourFractions fractions(const Rgb& c) { return {col(c.r), col(c.g), col(c.b)}; }

void stopEveryEmitter(LivesState& lives, Blocks& blocks) {
    for (auto* list : {&lives.explosions, &blocks.trails}) {
        for (auto& e : *list) {
            e->stop();
            e->destroy();
        }
        list->clear();
    }
}

void judge(GameServices& ctx, const PlayField& field, int score, const LivesState& lives, GameEndState& end) {
    if (!field.rules.judged) return;
    if (!ctx.profile().isSet(keys::scene_viewed)) return;  // the first games after installation are never judged
    end.judged = judgeChallenge(ctx.profile(), score, lives.scoreBeforeLose);
    if (!end.judged.judged) return;
    ctx.engine.trace.emit("judge", {{"kind", end.judged.kind}, {"row", end.judged.row}, {"passed", end.judged.passed}});
    if (!end.judged.passed) return;
    end.objectivePosIncremented = end.judged.kind == "type4";
    ctx.saveBox();
}

void chooseRoute(GameServices& ctx, const PlayField& field, GameEndState& end) {
    if (!field.rules.judged) {  // never a challenge here, and `objective_done` is left as it is
        gotoRetry(ctx, field, end);
        return;
    }
    if (ctx.profile().value(keys::objective_done)) {
        end.objectiveDone = true;
        renderObjectiveSuccess(ctx, field, end);
    } else {
        gotoRetry(ctx, field, end);
    }
    ctx.profile().set(keys::objective_done, false);
    ctx.saveBox();
}

// The middle bar (the line itself in the standard mode) comes to the front and turns red while
// every bar widens; the middle one covers the screen.
void wipeRed(GameServices& ctx, const PlayField& field, const LineState& line, GameEndState& end) {
    const Bar& middle = line.bars[line.bars.size() / 2];
    middle.obj->toFront();
    const bool passed = ctx.profile().value(keys::objective_done);
    ColourTweenParams tint;
    tint.delay = passed ? 0 : field.rules.gameEndTintDelayMs;
    colorTransition(*field.scope, middle.obj, fractions({middle.rColour, middle.gColour, middle.bColour}),
                    fractions(passed ? kSuccessRed : kRetryRed), 200, tint);
    for (const Bar& bar : line.bars) {
        engine::TweenParams widen;
        widen.width = field.width + 400;
        widen.time = 400;
        widen.transition = engine::easing::inExpo;
        if (&bar == &middle) widen.onComplete = [&ctx, &field, &end] { chooseRoute(ctx, field, end); };
        field.scope->tween(bar.obj, widen);
    }
}

// The red cover is there at once; the results screen is uncovered after a short hold (the
// success overlay's lighter red first turns into the results screen's red).
void coverAndChange(GameServices& ctx, bool fromSuccess) {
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
    ctx.coverChangeUncover(std::move(fade));
}

}  // namespace

void removeListeners(GameServices& ctx, GameState& g) {
    g.field.scope->after(kGameEndDelayMs, [&ctx, &g] { gotoGameEnd(ctx, g); });
}

void gotoGameEnd(GameServices& ctx, GameState& g) {
    stopEveryEmitter(g.lives, g.blocks);
    ctx.profile().set(keys::current_score, g.blocks.score);
    ctx.saveBox();
    addToScoreTotal(ctx.profile(), g.blocks.score);
    judge(ctx, g.field, g.blocks.score, g.lives, g.end);
    wipeRed(ctx, g.field, g.line, g.end);
}

void gotoRetry(GameServices& ctx, const PlayField& field, const GameEndState& end) {
    field.scope->after(20, [&ctx, &end] { coverAndChange(ctx, end.objectiveDone); });
}

void tearDownGameScene(GameServices& ctx, GameState& g) {
    ctx.engine.stage.root->setPosition(0, 0);
    // The font names stay: the next scene has already been built with them and may still use them.
    for (auto* t : g.timers.all()) {
        if (*t) g.field.scope->cancel(*t);
        t->reset();
    }
    for (auto& e : g.blocks.trails) e->destroy();
    g.blocks.trails.clear();
    for (auto& b : g.blocks.onField) {
        if (b->vent) b->vent->destroy();
        b->obj->removeSelf();
    }
    g.blocks.onField.clear();
    auto& lives = g.lives;
    for (auto& clone : lives.lostClones) clone->removeSelf();
    for (auto& icon : lives.lifeIcons) icon->removeSelf();
    lives.lostClones.clear();
    lives.lifeIcons.clear();
    for (const auto& o : {engine::ObjectRef(lives.lifeIconGroup), engine::ObjectRef(g.overlay.tutorialGroup)})
        if (o) o->removeSelf();
    g.field.scope->stopWorld();
}

}  // namespace quillow
