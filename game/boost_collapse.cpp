#include "game/boost_collapse.h"

#include <algorithm>

#include "game/colortransition.h"

namespace quillow {

namespace {

ColorFractions fractions(const Rgb& c) { return {col(c.r), col(c.g), col(c.b)}; }

double capBelowScreen(const GameState& g) { return g._h + g.boostCap->height(); }

void keep(GameState& g, engine::TweenRef t) {
    std::erase_if(g.collapseTweens, [](const engine::TweenRef& r) { return !r || r->done || r->cancelled; });
    g.collapseTweens.push_back(std::move(t));
}

// Cap below the bottom edge over capMs and bar to height 0 over barMs, out-sine.
void drain(GameState& g, double capMs, double barMs, std::function<void()> whenBarDown) {
    auto& tr = *g.scope;
    engine::TweenParams cap;
    cap.y = capBelowScreen(g);
    cap.time = capMs;
    cap.transition = engine::easing::outSine;
    keep(g, tr.tween(g.boostCap, cap));
    engine::TweenParams bar;
    bar.height = 0;
    bar.time = barMs;
    bar.transition = engine::easing::outSine;
    bar.onComplete = std::move(whenBarDown);
    keep(g, tr.tween(g.boostLine, bar));
}

// The last completed level shown once more as a full bar, then drained; after a lost life cap and
// bar go back to boost colour 1 when the drain is over.
void refillAndDrain(GameState& g, const Rgb& lastLevel, bool gameOver) {
    tint(*g.line, g.palette()[3]);
    tint(*g.boostCap, lastLevel);
    tint(*g.boostLine, lastLevel);
    g.boostCap->setY(2);
    g.boostLine->setHeight(g._h);
    drain(g, 620, 600, nullptr);
    if (gameOver) return;
    ColorTweenParams p;
    p.delay = 620;
    for (const auto& o : {engine::ObjectRef(g.boostCap), engine::ObjectRef(g.boostLine)})
        keep(g, colorTransition(*g.scope, o, fractions(lastLevel), fractions(boostLineColor[0]), 200, p));
}

}  // namespace

void collapseBoost(AppContext& ctx, GameState& g, bool gameOver) {
    // Boost colour n is index n - 1; the last completed level is boostCurrent - 1.
    const int boostCurrent = std::max(g.boostLevelCurrent, 2);
    const Rgb lastLevel = boostLineColor[std::clamp(boostCurrent - 2, 0, 3)];
    const bool levelCompleted = g.scoreValue > 1;
    if (levelCompleted && g.boostProgress > 0) {
        if (!gameOver) g.twoBoostLevels = true;
        drain(g, 220, 200, [&ctx, &g, lastLevel, gameOver] { refillAndDrain(g, lastLevel, gameOver); });
    } else if (levelCompleted) {
        refillAndDrain(g, lastLevel, gameOver);
    } else {
        drain(g, 620, 600, [&g, gameOver] {
            if (gameOver) return;
            tint(*g.boostCap, boostLineColor[0]);
            tint(*g.boostLine, boostLineColor[0]);
        });
    }
}

void cancelBoostCollapse(GameState& g) {
    for (auto& t : g.collapseTweens) g.scope->cancel(t);
    g.collapseTweens.clear();
}

}  // namespace quillow
