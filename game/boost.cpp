#include "game/boost.h"

#include <algorithm>
#include <memory>
#include <string>

#include "engine/engine.h"
#include "game/boost_collapse.h"
#include "game/game_state.h"
#include "game/services.h"

namespace quillow {

namespace {

static_assert(boostLineColour.size() == static_cast<size_t>(kMaxBoostLevel), "one line colour per boost level");
constexpr double kFillMs = 260;
constexpr double kRefilledLevelWaitMs = 200;             // after a miss that broke into a refilled level
constexpr double kTextShownX = 260, kTextHiddenX = 200;  // from the right edge
constexpr double kTextMoveMs = 400, kTextHoldMs = 400;
const Rgb kBoostTextColour{66, 66, 66};

// The text's wobble when it arrives: rotation targets in turn.
struct WobbleStep {
    double rotation, ms;
    engine::Easing ease;
};
const WobbleStep kWobble[] = {
    {-8, 20, engine::easing::outSine}, {8, 30, engine::easing::outSine}, {-8, 40, engine::easing::outSine},
    {8, 50, engine::easing::outSine},  {0, 60, engine::easing::inSine},
};

const Rgb& boostColour(int level) {
    return boostLineColour[static_cast<size_t>(std::clamp(level, 1, kMaxBoostLevel) - 1)];
}

double boostIncrement(const PlayField& field, const BoostMeter& meter) { return field.height / meter.boostSegments; }
bool levelFull(const BoostMeter& meter) { return meter.boostProgress >= meter.boostSegments; }

// Levels the player has unlocked; a damaged profile value counts as none.
int levelsAvailable(const GameServices& ctx) {
    return std::clamp(ctx.profile().value(keys::boostLevelAvailable), 0, kMaxBoostLevel);
}

// Counts one landing of the current level; the one that completes it raises the points per landing.
void countLanding(GameServices& ctx, BoostMeter& meter) {
    meter.boostProgress += 1;
    if (!levelFull(meter)) return;
    meter.scoreValue += 1;
    meter.changePointText = true;
    ctx.engine.trace.emit("boost", {{"level", meter.boostLevelCurrent}, {"scoreValue", meter.scoreValue}});
}

// Cap and bar grow to the current progress. A newer fill replaces a running one, so only the
// latest decides what happens when the bar arrives.
void fillTo(const PlayField& field, BoostMeter& meter, std::function<void()> whenLevelFull) {
    cancelBoostCollapse(field, meter);
    auto& tr = *field.scope;
    for (auto& t : meter.boostFillTweens) tr.cancel(t);
    meter.boostFillTweens.clear();
    // A collapse cut short may have left them in an earlier level's colour.
    tint(*meter.boostCap, boostColour(meter.boostLevelCurrent));
    tint(*meter.boostLine, boostColour(meter.boostLevelCurrent));

    engine::TweenParams cap;
    cap.y = boostIncrement(field, meter) * (meter.boostSegments - meter.boostProgress);
    cap.time = kFillMs;
    cap.transition = engine::easing::outSine;
    meter.boostFillTweens.push_back(tr.tween(meter.boostCap, cap));

    engine::TweenParams bar;
    bar.height = boostIncrement(field, meter) * meter.boostProgress;
    bar.time = kFillMs;
    bar.transition = engine::easing::outSine;
    bar.onComplete = [&meter, whenLevelFull = std::move(whenLevelFull)] {
        if (levelFull(meter)) whenLevelFull();
    };
    meter.boostFillTweens.push_back(tr.tween(meter.boostLine, bar));
}

// A completed level below the last one: the line takes its colour and the bar starts over, empty,
// in the next level's colour.
void startNextLevel(const PlayField& field, const LineState& line, BoostMeter& meter) {
    tint(*line.line, boostColour(meter.boostLevelCurrent));
    meter.boostCap->setY(field.height + meter.boostCap->height());
    tint(*meter.boostCap, boostColour(meter.boostLevelCurrent + 1));
    tint(*meter.boostLine, boostColour(meter.boostLevelCurrent + 1));
    meter.boostLine->setHeight(0);
    meter.boostProgress = 0;
    meter.boostLevelCurrent += 1;
}

void wobble(engine::Scope& tr, const std::weak_ptr<engine::Text>& text, size_t step) {
    auto t = text.lock();
    if (!t || step >= std::size(kWobble)) return;
    engine::TweenParams p;
    p.rotation = kWobble[step].rotation;
    p.time = kWobble[step].ms;
    p.transition = kWobble[step].ease;
    p.onComplete = [&tr, text, step] { wobble(tr, text, step + 1); };
    tr.tween(t, p);
}

}  // namespace

void buildBoostText(GameServices& ctx, const PlayField& field, const StartOverlayState& overlay, BoostMeter& meter) {
    meter.boostText =
        engine::newText(nullptr, "+ 1", field.width - kTextHiddenX, field.centerY - 100, ctx.customFont, 110);
    tint(*meter.boostText, kBoostTextColour);
    meter.boostText->alpha = 0;
    // Beneath the start overlay, above everything else of the field.
    const auto& children = field.sceneGroup->children();
    const auto at = std::find(children.begin(), children.end(), overlay.tutorialGroup);
    field.sceneGroup->insert(static_cast<size_t>(at - children.begin()), meter.boostText);
}

void resetBoost(BoostMeter& meter) {
    meter.changePointText = false;
    meter.scoreValue = 1;
    meter.boostLevelCurrent = 1;
    meter.boostProgress = 0;
}

void boostStep(GameServices& ctx, const PlayField& field, const LineState& line, BoostMeter& meter) {
    const int available = levelsAvailable(ctx);
    if (available == 0 || levelFull(meter)) return;
    if (meter.boostLevelCurrent < available) {
        boostNextLevel(ctx, field, line, meter);
    } else if (meter.boostLevelCurrent == available) {
        boostLastLevel(ctx, field, meter);
    }
    // Above the last allowed level the full bar simply stays.
}

void boostNextLevel(GameServices& ctx, const PlayField& field, const LineState& line, BoostMeter& meter) {
    countLanding(ctx, meter);
    if (!meter.twoBoostLevels.value_or(false)) {
        boostIt(ctx, field, line, meter);
        return;
    }
    field.scope->after(kRefilledLevelWaitMs, [&ctx, &field, &line, &meter] {
        if (meter.boostProgress > 0) {
            boostIt(ctx, field, line, meter);
        } else {
            meter.twoBoostLevels = false;  // a miss meanwhile emptied the meter: this fill is dropped, its wait used up
        }
    });
}

void boostIt(GameServices& ctx, const PlayField& field, const LineState& line, BoostMeter& meter) {
    fillTo(field, meter, [&field, &line, &meter] { startNextLevel(field, line, meter); });
    meter.twoBoostLevels = false;
    if (meter.boostProgress == meter.boostSegments) boostSoundText(ctx, field, meter);
}

void boostLastLevel(GameServices& ctx, const PlayField& field, BoostMeter& meter) {
    if (meter.boostLine->height() >= field.height) return;
    countLanding(ctx, meter);
    // Once full, the bar keeps covering the line in this level's colour until a miss.
    fillTo(field, meter, [&meter] {
        meter.boostProgress = 0;
        meter.boostLevelCurrent += 1;
    });
    if (meter.boostProgress == meter.boostSegments) boostSoundText(ctx, field, meter);
}

void boostSoundText(GameServices& ctx, const PlayField& field, BoostMeter& meter) {
    auto& tr = *field.scope;
    // A level completed while the last text is still out starts the text over.
    tr.cancelObject(meter.boostText.get());
    meter.boostText->rotation = 0;
    meter.boostText->setText("+ " + std::to_string(meter.scoreValue));
    ctx.playSound(ctx.boostSound);

    std::weak_ptr<engine::Text> text = meter.boostText;
    engine::TweenParams in;
    in.alpha = 1;
    in.x = field.width - kTextShownX;
    in.time = kTextMoveMs;
    in.transition = engine::easing::outExpo;
    in.onComplete = [&tr, text, hiddenX = field.width - kTextHiddenX] {
        wobble(tr, text, 0);
        auto t = text.lock();
        if (!t) return;
        engine::TweenParams out;
        out.alpha = 0;
        out.x = hiddenX;
        out.time = kTextMoveMs;
        out.delay = kTextHoldMs;
        out.transition = engine::easing::outExpo;
        tr.tween(t, out);
    };
    tr.tween(meter.boostText, in);
}

}  // namespace quillow
