#include "game/boost.h"

#include <algorithm>
#include <memory>
#include <string>

#include "game/boost_collapse.h"
#include "game/game_state.h"

namespace quillow {

namespace {

static_assert(boostLineColor.size() == static_cast<size_t>(kMaxBoostLevel), "one line colour per boost level");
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
    return boostLineColor[static_cast<size_t>(std::clamp(level, 1, kMaxBoostLevel) - 1)];
}

double boostIncrement(const GameState& g) { return g._h / g.boostSegments; }
bool levelFull(const GameState& g) { return g.boostProgress >= g.boostSegments; }

// Levels the player has unlocked; a damaged profile value counts as none.
int levelsAvailable(const AppContext& ctx) {
    return std::clamp(ctx.profile().value(keys::boostLevelAvailable), 0, kMaxBoostLevel);
}

// Counts one landing of the current level; the one that completes it raises the points per landing.
void countLanding(AppContext& ctx, GameState& g) {
    g.boostProgress += 1;
    if (!levelFull(g)) return;
    g.scoreValue += 1;
    g.changePointText = true;
    ctx.engine.trace.emit("boost", {{"level", g.boostLevelCurrent}, {"scoreValue", g.scoreValue}});
}

// Cap and bar grow to the current progress. A newer fill replaces a running one, so only the
// latest decides what happens when the bar arrives.
void fillTo(GameState& g, std::function<void()> whenLevelFull) {
    cancelBoostCollapse(g, g);
    auto& tr = *g.scope;
    for (auto& t : g.boostFillTweens) tr.cancel(t);
    g.boostFillTweens.clear();
    // A collapse cut short may have left them in an earlier level's colour.
    tint(*g.boostCap, boostColour(g.boostLevelCurrent));
    tint(*g.boostLine, boostColour(g.boostLevelCurrent));

    engine::TweenParams cap;
    cap.y = boostIncrement(g) * (g.boostSegments - g.boostProgress);
    cap.time = kFillMs;
    cap.transition = engine::easing::outSine;
    g.boostFillTweens.push_back(tr.tween(g.boostCap, cap));

    engine::TweenParams bar;
    bar.height = boostIncrement(g) * g.boostProgress;
    bar.time = kFillMs;
    bar.transition = engine::easing::outSine;
    bar.onComplete = [&g, whenLevelFull = std::move(whenLevelFull)] {
        if (levelFull(g)) whenLevelFull();
    };
    g.boostFillTweens.push_back(tr.tween(g.boostLine, bar));
}

// A completed level below the last one: the line takes its colour and the bar starts over, empty,
// in the next level's colour.
void startNextLevel(GameState& g) {
    tint(*g.line, boostColour(g.boostLevelCurrent));
    g.boostCap->setY(g._h + g.boostCap->height());
    tint(*g.boostCap, boostColour(g.boostLevelCurrent + 1));
    tint(*g.boostLine, boostColour(g.boostLevelCurrent + 1));
    g.boostLine->setHeight(0);
    g.boostProgress = 0;
    g.boostLevelCurrent += 1;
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

void buildBoostText(AppContext& ctx, GameState& g) {
    g.boostText = engine::newText(nullptr, "+ 1", g._w - kTextHiddenX, g.centerY - 100, ctx.customFont, 110);
    tint(*g.boostText, kBoostTextColour);
    g.boostText->alpha = 0;
    // Beneath the start overlay, above everything else of the field.
    const auto& children = g.sceneGroup->children();
    const auto overlay = std::find(children.begin(), children.end(), g.tutorial_group);
    g.sceneGroup->insert(static_cast<size_t>(overlay - children.begin()), g.boostText);
}

void boostStep(AppContext& ctx, GameState& g) {
    const int available = levelsAvailable(ctx);
    if (available == 0 || levelFull(g)) return;
    if (g.boostLevelCurrent < available) {
        boostNextLevel(ctx, g);
    } else if (g.boostLevelCurrent == available) {
        boostLastLevel(ctx, g);
    }
    // Above the last allowed level the full bar simply stays.
}

void boostNextLevel(AppContext& ctx, GameState& g) {
    countLanding(ctx, g);
    if (!g.twoBoostLevels.value_or(false)) {
        boostIt(ctx, g);
        return;
    }
    g.scope->after(kRefilledLevelWaitMs, [&ctx, &g] {
        if (g.boostProgress > 0) {
            boostIt(ctx, g);
        } else {
            g.twoBoostLevels = false;  // a miss meanwhile emptied the meter: this fill is dropped, its wait used up
        }
    });
}

void boostIt(AppContext& ctx, GameState& g) {
    fillTo(g, [&g] { startNextLevel(g); });
    g.twoBoostLevels = false;
    if (g.boostProgress == g.boostSegments) boostSoundText(ctx, g);
}

void boostLastLevel(AppContext& ctx, GameState& g) {
    if (g.boostLine->height() >= g._h) return;
    countLanding(ctx, g);
    // Once full, the bar keeps covering the line in this level's colour until a miss.
    fillTo(g, [&g] {
        g.boostProgress = 0;
        g.boostLevelCurrent += 1;
    });
    if (g.boostProgress == g.boostSegments) boostSoundText(ctx, g);
}

void boostSoundText(AppContext& ctx, GameState& g) {
    auto& tr = *g.scope;
    // A level completed while the last text is still out starts the text over.
    tr.cancelObject(g.boostText.get());
    g.boostText->rotation = 0;
    g.boostText->setText("+ " + std::to_string(g.scoreValue));
    ctx.playSound(ctx.boostSound);

    std::weak_ptr<engine::Text> text = g.boostText;
    engine::TweenParams in;
    in.alpha = 1;
    in.x = g._w - kTextShownX;
    in.time = kTextMoveMs;
    in.transition = engine::easing::outExpo;
    in.onComplete = [&tr, text, hiddenX = g._w - kTextHiddenX] {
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
    tr.tween(g.boostText, in);
}

}  // namespace quillow
