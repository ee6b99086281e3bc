#include "game/success_overlay.h"

#include "game/game_end.h"

namespace quillow {

namespace {

const Rgb kStripe{116, 237, 255}, kStripeShadow{26, 224, 254};
constexpr double kTextSize = 56, kBarWidth = 720;
constexpr double kFadeInAtMs = 400, kProgressAtMs = 800, kLevelTextAfterMs = 1500;

std::shared_ptr<engine::Rect> band(engine::Group* parent, const PlayField& field, double top, double height,
                                   const Rgb& c) {
    auto r = engine::newRect(parent, field.centerX, top, field._w, height);
    r->anchorY = 0;
    tint(*r, c);
    return r;
}

std::shared_ptr<engine::Text> whiteText(AppContext& ctx, engine::Group* parent, const std::string& s, double x,
                                        double y) {
    auto t = engine::newText(parent, s, x, y, ctx.customFont, kTextSize);
    t->align = engine::Align::Center;
    t->setFillColor(1, 1, 1);
    t->measure();
    return t;
}

void buildHeading(AppContext& ctx, GameState& g, double stripeBottom) {
    engine::Group* group = g.end.successGroup.get();
    auto heading = engine::newImage(ctx.engine.images, group, "success-new2.png");
    heading->anchorY = 0;
    heading->setPosition(g.field.centerX - 58, 33);
    auto tick = engine::newImage(ctx.engine.images, group, "checkbox2.png");
    tick->xScale = tick->yScale = 0.44;
    tick->anchorX = 0;
    tick->anchorY = 0;
    tick->setPosition(heading->contentBounds().xMax + 20, heading->contentBounds().yMin);

    const auto text = completedChallenge(g);
    if (!text) return;
    auto description = whiteText(ctx, group, text->firstLine, g.field.centerX, stripeBottom + 40);
    description->anchorY = 0;
    if (text->secondLine.empty()) return;
    auto second = whiteText(ctx, group, text->secondLine, g.field.centerX, description->contentBounds().yMax + 13);
    second->anchorY = 0;
}

void announceLevel(AppContext& ctx, GameState& g, int level) {
    engine::TweenParams fade;
    fade.alpha = 0;
    fade.time = 400;
    fade.delay = kLevelTextAfterMs;
    fade.onComplete = [&ctx, &g, level] {
        ctx.playSound(ctx.dingSound);
        g.end.levelText = whiteText(ctx, g.end.successGroup.get(), "Boost level " + std::to_string(level) + " unlocked",
                                    g.end.rewardBar->x(), g.end.rewardBar->y());
    };
    g.field.scope->tween(g.end.rewardBar, fade);
}

void advanceReward(AppContext& ctx, GameState& g) {
    const RewardProgress r = updateRewardProgress(ctx.profile());
    if (!r.ran) return;
    g.end.rewardBar->animateTo(r.barValue, ctx.engine.transition);
    ctx.saveBox();
    if (r.unlockedLevel == 0) return;
    ctx.engine.trace.emit("unlock", {{"level", r.unlockedLevel}});
    announceLevel(ctx, g, r.unlockedLevel);
}

void holdAndLeave(AppContext& ctx, GameState& g) {
    engine::TweenParams out;
    out.alpha = 0;
    out.time = 200;
    out.delay = successHoldMs(ctx.profile());
    out.onComplete = [&ctx, &g] { gotoRetry(ctx, g); };
    g.field.scope->tween(g.end.successGroup, out);
}

void fadeIn(AppContext& ctx, GameState& g) {
    ctx.playSound(ctx.dingSound2);
    engine::TweenParams in;
    in.alpha = 1;
    in.time = 600;
    in.transition = engine::easing::outBack;
    in.onComplete = [&ctx, &g] { holdAndLeave(ctx, g); };
    g.field.scope->tween(g.end.successGroup, in);
}

}  // namespace

std::optional<ChallengeText> completedChallenge(const GameState& g) {
    return describeChallenge(g.end.judged.kind, g.end.judged.row);
}

void renderObjectiveSuccess(AppContext& ctx, GameState& g) {
    g.end.successGroup = engine::newGroup(g.field.sceneGroup.get());
    g.end.successGroup->alpha = 0.01;
    const double stripeHeight = g.field._h * 0.226;
    band(g.end.successGroup.get(), g.field, 0, stripeHeight, kStripe);
    band(g.end.successGroup.get(), g.field, stripeHeight, 10, kStripeShadow);
    buildHeading(ctx, g, stripeHeight);

    if (ctx.profile().value(keys::boostLevelAvailable) < kMaxBoostLevel) {
        engine::newImage(ctx.engine.images, g.end.successGroup.get(), "reward-new2.png")
            ->setPosition(g.field.centerX, g.field.centerY + 110);
        g.end.rewardBar =
            engine::newProgressBar(g.end.successGroup.get(), g.field.centerX, g.field._h - 150, kBarWidth);
        g.field.scope->after(kProgressAtMs, [&ctx, &g] { advanceReward(ctx, g); });
    }
    g.field.scope->after(kFadeInAtMs, [&ctx, &g] { fadeIn(ctx, g); });
}

}  // namespace quillow
