/*
 * Builds the panel for a passed challenge as one nearly transparent group, then leaves the rest to
 * two timers on the field's scope. The first fades the group in, and the end of that fade starts
 * the hold and the fade out that ends in gotoRetry. The second moves the reward bar and, on an
 * unlock, puts a level text in its place. The callbacks capture ctx, field and end by reference,
 * so all three must outlive the scope's timers and tweens.
 */
#include "game/success_overlay.h"

#include "engine/engine.h"
#include "game/game_end.h"
#include "game/services.h"

namespace quillow {

namespace {

const Rgb kStripe{116, 237, 255}, kStripeShadow{26, 224, 254};
constexpr double kTextSize = 56, kBarWidth = 720;
constexpr double kFadeInAtMs = 400, kProgressAtMs = 800, kLevelTextAfterMs = 1500;

std::shared_ptr<engine::Rect> band(engine::Group* parent, const PlayField& field, double top, double height,
                                   const Rgb& c) {
    auto r = engine::newRect(parent, field.centerX, top, field.width, height);
    // With anchorY 0 the given y is the band's top edge, so the shadow band starts exactly where
    // the stripe ends.
    r->anchorY = 0;
    tint(*r, c);
    return r;
}

std::shared_ptr<engine::Text> whiteText(GameServices& ctx, engine::Group* parent, const std::string& s, double x,
                                        double y) {
    auto t = engine::newText(parent, s, x, y, ctx.customFont, kTextSize);
    t->align = engine::Align::Center;
    t->setFillColour(1, 1, 1);
    t->measure();
    return t;
}

void buildHeading(GameServices& ctx, const PlayField& field, GameEndState& end, double stripeBottom) {
    engine::Group* group = end.successGroup.get();
    auto heading = engine::newImage(ctx.engine.images, group, "success-new2.png");
    heading->anchorY = 0;
    heading->setPosition(field.centerX - 58, 33);
    auto tick = engine::newImage(ctx.engine.images, group, "checkbox2.png");
    tick->xScale = tick->yScale = 0.44;
    tick->anchorX = 0;
    tick->anchorY = 0;
    // The tick is placed from the heading's bounds, so the heading must already have its anchor
    // and position.
    tick->setPosition(heading->contentBounds().xMax + 20, heading->contentBounds().yMin);

    const auto text = completedChallenge(end);
    if (!text) return;
    auto description = whiteText(ctx, group, text->firstLine, field.centerX, stripeBottom + 40);
    description->anchorY = 0;
    if (text->secondLine.empty()) return;
    auto second = whiteText(ctx, group, text->secondLine, field.centerX, description->contentBounds().yMax + 13);
    second->anchorY = 0;
}

// The bar fades out first and the text then takes its spot. That comes 1900 ms after the progress
// step (1500 delay plus 400 fade), or about 2700 ms after the panel was built. The panel is fully
// in at about 1000 ms, so a hold under 1700 ms would start fading the group before this text
// appears.
void announceLevel(GameServices& ctx, const PlayField& field, GameEndState& end, int level) {
    engine::TweenParams fade;
    fade.alpha = 0;
    fade.time = 400;
    fade.delay = kLevelTextAfterMs;
    fade.onComplete = [&ctx, &field, &end, level] {
        ctx.playSound(ctx.dingSound);
        end.levelText = whiteText(ctx, end.successGroup.get(), "Boost level " + std::to_string(level) + " unlocked",
                                  end.rewardBar->x(), end.rewardBar->y());
    };
    field.scope->tween(end.rewardBar, fade);
}

void advanceReward(GameServices& ctx, const PlayField& field, GameEndState& end) {
    const RewardProgress r = updateRewardProgress(ctx.profile());
    if (!r.ran) return;
    end.rewardBar->animateTo(r.barValue, ctx.engine.transition);
    // Saved before the unlock check, so progress that unlocks no level is kept too.
    ctx.saveBox();
    if (r.unlockedLevel == 0) return;
    ctx.engine.trace.emit("unlock", {{"level", r.unlockedLevel}});
    announceLevel(ctx, field, end, r.unlockedLevel);
}

void holdAndLeave(GameServices& ctx, const PlayField& field, GameEndState& end) {
    engine::TweenParams out;
    out.alpha = 0;
    out.time = 200;
    out.delay = successHoldMs(ctx.profile());
    out.onComplete = [&ctx, &field, &end] { gotoRetry(ctx, field, end); };
    field.scope->tween(end.successGroup, out);
}

void fadeIn(GameServices& ctx, const PlayField& field, GameEndState& end) {
    ctx.playSound(ctx.dingSound2);
    engine::TweenParams in;
    in.alpha = 1;
    in.time = 600;
    in.transition = engine::easing::outBack;
    in.onComplete = [&ctx, &field, &end] { holdAndLeave(ctx, field, end); };
    field.scope->tween(end.successGroup, in);
}

}  // namespace

std::optional<ChallengeText> completedChallenge(const GameEndState& end) {
    return describeChallenge(end.judged.kind, end.judged.row);
}

void renderObjectiveSuccess(GameServices& ctx, const PlayField& field, GameEndState& end) {
    end.successGroup = engine::newGroup(field.sceneGroup.get());
    end.successGroup->alpha = 0.01;
    const double stripeHeight = field.height * 0.226;
    band(end.successGroup.get(), field, 0, stripeHeight, kStripe);
    band(end.successGroup.get(), field, stripeHeight, 10, kStripeShadow);
    buildHeading(ctx, field, end, stripeHeight);

    // At the top level no bar is built here, and advanceReward, which dereferences the bar, is not
    // scheduled either.
    if (ctx.profile().value(keys::boostLevelAvailable) < kMaxBoostLevel) {
        engine::newImage(ctx.engine.images, end.successGroup.get(), "reward-new2.png")
            ->setPosition(field.centerX, field.centerY + 110);
        end.rewardBar = engine::newProgressBar(end.successGroup.get(), field.centerX, field.height - 150, kBarWidth);
        field.scope->after(kProgressAtMs, [&ctx, &field, &end] { advanceReward(ctx, field, end); });
    }
    field.scope->after(kFadeInAtMs, [&ctx, &field, &end] { fadeIn(ctx, field, end); });
}

}  // namespace quillow
