#include "game/boost_collapse.h"

#include <algorithm>

#include "game/colour_transition.h"

namespace quillow {

namespace {

ColourFractions fractions(const Rgb& c) { return {col(c.r), col(c.g), col(c.b)}; }

// What a collapse works on: the meter it empties, and the field and line it reads.
struct Collapse {
    const PlayField& field;
    const LineState& line;
    BoostMeter& meter;
};

double capBelowScreen(const Collapse& c) { return c.field.height + c.meter.boostCap->height(); }

void keep(BoostMeter& meter, engine::TweenRef t) {
    std::erase_if(meter.collapseTweens, [](const engine::TweenRef& r) { return !r || r->done || r->cancelled; });
    meter.collapseTweens.push_back(std::move(t));
}

// Cap below the bottom edge over capMs and bar to height 0 over barMs, out-sine.
void drain(const Collapse& c, double capMs, double barMs, std::function<void()> whenBarDown) {
    auto& tr = *c.field.scope;
    BoostMeter& meter = c.meter;
    engine::TweenParams cap;
    cap.y = capBelowScreen(c);
    cap.time = capMs;
    cap.transition = engine::easing::outSine;
    keep(meter, tr.tween(meter.boostCap, cap));
    engine::TweenParams bar;
    bar.height = 0;
    bar.time = barMs;
    bar.transition = engine::easing::outSine;
    bar.onComplete = std::move(whenBarDown);
    keep(meter, tr.tween(meter.boostLine, bar));
}

// The last completed level shown once more as a full bar, then drained; after a lost life cap and
// bar go back to boost colour 1 when the drain is over.
void refillAndDrain(const Collapse& c, const Rgb& lastLevel, bool gameOver) {
    BoostMeter& meter = c.meter;
    tint(*c.line.line, c.field.palette()[3]);
    tint(*meter.boostCap, lastLevel);
    tint(*meter.boostLine, lastLevel);
    meter.boostCap->setY(2);
    meter.boostLine->setHeight(c.field.height);
    drain(c, 620, 600, nullptr);
    if (gameOver) return;
    ColourTweenParams p;
    p.delay = 620;
    for (const auto& o : {engine::ObjectRef(meter.boostCap), engine::ObjectRef(meter.boostLine)})
        keep(meter, colorTransition(*c.field.scope, o, fractions(lastLevel), fractions(boostLineColour[0]), 200, p));
}

}  // namespace

void collapseBoost(const PlayField& field, const LineState& line, BoostMeter& meter, bool gameOver) {
    const Collapse c{field, line, meter};
    // Boost colour n is index n - 1; the last completed level is boostCurrent - 1.
    const int boostCurrent = std::max(meter.boostLevelCurrent, 2);
    const Rgb lastLevel = boostLineColour[static_cast<size_t>(std::clamp(boostCurrent - 2, 0, 3))];
    const bool levelCompleted = meter.scoreValue > 1;
    if (levelCompleted && meter.boostProgress > 0) {
        if (!gameOver) meter.twoBoostLevels = true;
        drain(c, 220, 200, [c, lastLevel, gameOver] { refillAndDrain(c, lastLevel, gameOver); });
    } else if (levelCompleted) {
        refillAndDrain(c, lastLevel, gameOver);
    } else {
        drain(c, 620, 600, [&meter, gameOver] {
            if (gameOver) return;
            tint(*meter.boostCap, boostLineColour[0]);
            tint(*meter.boostLine, boostLineColour[0]);
        });
    }
}

void cancelBoostCollapse(const PlayField& field, BoostMeter& meter) {
    for (auto& t : meter.collapseTweens) field.scope->cancel(t);
    meter.collapseTweens.clear();
}

}  // namespace quillow
